/*
 * Takes rows from the appending thread and passes them to a writer thread through a buffer guarded
 * by one lock. Rows that can wait first gather in a store used without that lock, so appends and
 * the close must not run at the same time. They move to the buffer in one batch, before any row
 * appended directly, which keeps the order. Callbacks about a full buffer are told after the lock
 * is released, and closing hands over what is kept, then waits for the writer to finish or give
 * up.
 */
#include "RowEchoImpl.h"

#include <vintrel_shown/ShownText.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A row kept for a format goes with its size in front.
using TRowSize = std::uint32_t;

}  // namespace

TRowEcho::TRowEcho(int fd, std::size_t capacity, TRowFormat format)
    : impl_(std::make_unique<TImpl>(fd, capacity, std::move(format)))
{
}

TRowEcho::~TRowEcho()
{
    // The impl's destructor closes again, which is harmless: by then nothing is kept and the
    // writer is no longer joinable.
    impl_->Close();
}

std::size_t TRowEcho::Append(std::string_view utf8Row, TWake wake)
{
    return impl_->Append(utf8Row, wake);
}

void TRowEcho::WakeWriter()
{
    impl_->WakeWriter();
}

void TRowEcho::SetOnFullChanged(std::function<void(bool full)> onFullChanged)
{
    impl_->SetOnFullChanged(std::move(onFullChanged));
}

void TRowEcho::SetOnClosed(std::function<void()> onClosed)
{
    impl_->SetOnClosed(std::move(onClosed));
}

void TRowEcho::SetOnFailed(std::function<void(int error)> onFailed)
{
    impl_->SetOnFailed(std::move(onFailed));
}

bool TRowEcho::OutputClosed() const
{
    return impl_->OutputClosed();
}

std::chrono::steady_clock::time_point TRowEcho::LastProgress() const
{
    return impl_->LastProgress();
}

bool TRowEcho::Full() const
{
    return impl_->Full();
}

std::size_t TRowEcho::Capacity() const
{
    return impl_->Capacity();
}

std::size_t TRowEcho::Buffered() const
{
    return impl_->Buffered();
}

std::size_t TRowEcho::Close()
{
    return impl_->Close();
}

int TRowEcho::GiveUpDescriptor() const
{
    return impl_->GiveUpDescriptor();
}

TRowEcho::TImpl::TImpl(int fd, std::size_t capacity, TRowFormat format)
    : output_(fd), format_(std::move(format)), buffer_(capacity)
{
    // Never read, so once the close has written to it, it stays readable and every later poll of
    // the writer sees it.
    closing_ = eventfd(0, EFD_CLOEXEC);
    giveUp_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    rowsReady_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (closing_ < 0 || giveUp_ < 0 || rowsReady_ < 0) {
        // Saved first, as closing the others may change errno. The destructor does not run for a
        // constructor that throws, so they are closed by hand.
        const int error = errno;
        CloseDescriptors();
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    try {
        // Last, since Run polls the descriptors made above.
        writer_ = std::thread([this] { Run(); });
    } catch (...) {
        CloseDescriptors();
        throw;
    }
}

TRowEcho::TImpl::~TImpl()
{
    Close();
    CloseDescriptors();
}

void TRowEcho::TImpl::CloseDescriptors()
{
    for (int *fd : {&closing_, &giveUp_, &rowsReady_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void TRowEcho::TImpl::SetOnClosed(std::function<void()> onClosed)
{
    std::unique_lock lock(mutex_);
    // Waits on the same reports as SetOnFailed, because Abandon tells both callbacks in one go on
    // the writer's thread.
    closedReports_.WaitUntilTold(lock);
    onClosed_ = std::move(onClosed);
}

void TRowEcho::TImpl::SetOnFailed(std::function<void(int error)> onFailed)
{
    std::unique_lock lock(mutex_);
    closedReports_.WaitUntilTold(lock);
    onFailed_ = std::move(onFailed);
}

// Returns the rows appended and never written, a row cut short among them: 10 appended and 7
// written whole gives 3. The writer still drains the buffer first, unless the output fails or
// stalls.
std::size_t TRowEcho::TImpl::Close()
{
    try {
        HandOverKept(false);
    } catch (const std::bad_alloc &) {
        // Counted as appended and never written.
        std::lock_guard lock(mutex_);
        buffer_.Appended(std::exchange(keptRows_, 0));
        std::string().swap(kept_);
        keptBytes_.store(0, std::memory_order_relaxed);
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Set before the flag: the writer reads it without the lock once it has seen the flag,
            // and measures the stall from it.
            closeBegan_ = std::chrono::steady_clock::now();
            closingFlag_.store(true, std::memory_order_release);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = write(closing_, &one, sizeof one);
        writer_.join();
    }
    std::lock_guard lock(mutex_);
    return buffer_.Unwritten();
}

std::size_t TRowEcho::TImpl::Append(std::string_view utf8Row, TWake wake)
{
    if (wake == TWake::Later && !buffer_.GoneSeen()) {
        const std::size_t before = kept_.size();
        try {
            AppendRow(kept_, utf8Row);
        } catch (...) {
            // Takes back a row half added. With a format, a size left without its row would make
            // FormatRows misread all that follows.
            kept_.resize(before);
            throw;
        }
        ++keptRows_;
        keptBytes_.store(kept_.size(), std::memory_order_relaxed);
        // Handed over at once when they may reach the high mark, so that the
        // row that does reports the echo full as it always did, and when
        // they may reach a quarter of it from where it was last seen below.
        if (buffer_.KeepsForLater(kept_.size())) {
            // May be more than is really buffered, as the writer can have written some since.
            return buffer_.BufferedSeen() + kept_.size();
        }
        return HandOverKept(false);
    }
    // Rows kept for later go first.
    HandOverKept(false);
    std::size_t buffered = 0;
    TRowBuffer::TGrowth growth;
    // Without TWake::Now the writer is woken only when this row takes the buffer across the wake
    // mark.
    growth.WakeWriter = wake == TWake::Now;
    {
        std::lock_guard lock(mutex_);
        // Counted before looking whether the output is gone, so a row refused then still shows in
        // what Close returns.
        buffer_.Appended(1);
        if (buffer_.Gone()) {
            return 0;
        }
        std::string &pending = buffer_.Pending();
        const std::size_t before = pending.size();
        try {
            AppendRow(pending, utf8Row);
        } catch (...) {
            pending.resize(before);
            buffer_.Unappended(1);
            throw;
        }
        const TRowBuffer::TGrowth grew = buffer_.Grew(pending.size() - before);
        growth.WakeWriter = growth.WakeWriter || grew.WakeWriter;
        growth.FullChanged = grew.FullChanged;
        buffered = buffer_.Buffered();
    }
    if (growth.WakeWriter) {
        // After the lock is released, so the woken writer need not wait for it; TellFull takes the
        // lock itself and would deadlock inside.
        WakeRows();
    }
    if (growth.FullChanged) {
        TellFull();
    }
    return buffered;
}

void TRowEcho::TImpl::AppendRow(std::string &out, std::string_view utf8Row) const
{
    if (format_) {
        // A 5-byte row takes 9 bytes here, and the writer formats it later, off the appending
        // thread. Longer rows than the size can hold are cut to UINT32_MAX bytes.
        const auto size = static_cast<TRowSize>(std::min<std::size_t>(utf8Row.size(), UINT32_MAX));
        out.append(reinterpret_cast<const char *>(&size), sizeof size);
        out.append(utf8Row.data(), size);
    } else {
        AppendShown(out, utf8Row);
    }
}

// Moves the kept rows to the buffer under a single lock. With a capacity of 40000 the wake mark is
// 10000: from an empty buffer, 9990 kept bytes stay, and a row that makes them 10010 brings them
// here and wakes the writer.
std::size_t TRowEcho::TImpl::HandOverKept(bool wake)
{
    if (keptRows_ == 0) {
        if (wake) {
            WakeRows();
        }
        return buffer_.GoneSeen() ? 0 : buffer_.BufferedSeen();
    }
    std::size_t buffered = 0;
    TRowBuffer::TGrowth growth;
    growth.WakeWriter = wake;
    {
        std::lock_guard lock(mutex_);
        if (!buffer_.Gone()) {
            // Copied rather than swapped, so that both buffers keep what
            // they have grown to and a flood costs no allocation.
            buffer_.Pending().append(kept_);
            const TRowBuffer::TGrowth grew = buffer_.Grew(kept_.size());
            growth.WakeWriter = growth.WakeWriter || grew.WakeWriter;
            growth.FullChanged = grew.FullChanged;
            buffered = buffer_.Buffered();
        }
        buffer_.Appended(std::exchange(keptRows_, 0));
        kept_.clear();
        keptBytes_.store(0, std::memory_order_relaxed);
    }
    if (growth.WakeWriter) {
        WakeRows();
    }
    if (growth.FullChanged) {
        TellFull();
    }
    return buffered;
}

void TRowEcho::TImpl::SetOnFullChanged(std::function<void(bool full)> onFullChanged)
{
    std::unique_lock lock(mutex_);
    fullReports_.WaitUntilTold(lock);
    onFullChanged_ = std::move(onFullChanged);
}

bool TRowEcho::TImpl::Full() const
{
    std::lock_guard lock(mutex_);
    return buffer_.Full();
}

std::size_t TRowEcho::TImpl::Buffered() const
{
    std::lock_guard lock(mutex_);
    // The kept bytes are read from the atomic, since the kept string itself belongs to the
    // appending thread.
    return buffer_.Gone() ? 0 : buffer_.Buffered() + keptBytes_.load(std::memory_order_relaxed);
}

// Called by the appender and the writer, without the lock held. FullNews gives the state as it is
// now, so a buffer that filled and drained before anyone told it reports nothing.
void TRowEcho::TImpl::TellFull()
{
    std::unique_lock lock(mutex_);
    // A thread telling already tells this change too.
    fullReports_.Tell(
        lock,
        [this] { return buffer_.FullNews(); },
        [this](bool full) {
            // Not replaced while a thread tells it: SetOnFullChanged waits.
            if (onFullChanged_) {
                // With no callback set the change still counts as told, and one set later does not
                // hear of it.
                onFullChanged_(full);
            }
        });
}
