#include <vintrel_echo/RowEcho.h>

#include <vintrel_shown/ShownText.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A row kept for a format goes with its size in front.
using TRowSize = std::uint32_t;

// Rows appended for later reach the writer this many bytes at a time at
// most: one lock for a hundred rows or so, few enough that the writer is
// never left waiting long for them.
constexpr std::size_t kHandOverBytes = std::size_t{16} * 1024;

// The rows in bytes the writer wrote: every row ends in one line end, and a
// row shows none of its own. Sixteen bytes at a time where the processor
// has the instructions, since a flood writes a gigabyte a second.
std::size_t CountLineEnds(std::string_view bytes)
{
    std::size_t count = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i lineEnd = _mm_set1_epi8('\n');
    for (; bytes.size() - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
        count += static_cast<std::size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineEnd)))));
    }
#endif
    return count +
           static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), '\n'));
}

}  // namespace

TRowEcho::TRowEcho(int fd, std::size_t capacity, TRowFormat format)
    : fd_(fd), highMark_(std::max<std::size_t>(capacity, 1)), lowMark_(capacity / 2), format_(std::move(format))
{
    struct stat status {};
    if (fstat(fd_, &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            kind_ = TOutputKind::File;
        } else if (S_ISFIFO(status.st_mode)) {
            const int size = fcntl(fd_, F_GETPIPE_SZ);
            if (size >= PIPE_BUF) {
                kind_ = TOutputKind::Pipe;
                // Kept short of the whole pipe, for what others write to it
                // (a standard error sent to the same pipe).
                emptyPipeTakes_ = std::max<std::size_t>(static_cast<std::size_t>(size) - PIPE_BUF, PIPE_BUF);
            }
        }
    }
    if (kind_ != TOutputKind::File) {
        if (S_ISSOCK(status.st_mode)) {
            socket_ = true;
        } else {
            // A description of the echo's own that never blocks, so that a
            // terminal nobody reads (or one stopped with Ctrl+S) cannot keep
            // the writer in a write; the others that share the output keep
            // theirs as it was.
            const std::string path = "/proc/self/fd/" + std::to_string(fd_);
            ownFd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
    }
    NoteProgressAt(std::chrono::steady_clock::now());
    closing_ = eventfd(0, EFD_CLOEXEC);
    giveUp_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    rowsReady_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (closing_ < 0 || giveUp_ < 0 || rowsReady_ < 0) {
        const int error = errno;
        close(closing_);
        close(giveUp_);
        close(rowsReady_);
        CloseOwnOutput();
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    try {
        writer_ = std::thread([this] { Run(); });
    } catch (...) {
        close(closing_);
        close(giveUp_);
        close(rowsReady_);
        CloseOwnOutput();
        throw;
    }
}

TRowEcho::~TRowEcho()
{
    Close();
    close(closing_);
    close(giveUp_);
    close(rowsReady_);
    CloseOwnOutput();
}

void TRowEcho::CloseOwnOutput()
{
    if (ownFd_ >= 0) {
        close(ownFd_);
        ownFd_ = -1;
    }
}

void TRowEcho::SetOnClosed(std::function<void()> onClosed)
{
    std::unique_lock lock(mutex_);
    closedReports_.WaitUntilTold(lock);
    onClosed_ = std::move(onClosed);
}

void TRowEcho::SetOnFailed(std::function<void(int error)> onFailed)
{
    std::unique_lock lock(mutex_);
    closedReports_.WaitUntilTold(lock);
    onFailed_ = std::move(onFailed);
}

bool TRowEcho::OutputClosed() const
{
    return outputClosed_.load(std::memory_order_acquire);
}

std::chrono::steady_clock::time_point TRowEcho::LastProgress() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastProgressTicks_.load(std::memory_order_relaxed)));
}

std::size_t TRowEcho::Close()
{
    try {
        HandOverKept(false);
    } catch (const std::bad_alloc &) {
        // Counted as appended and never written.
        std::lock_guard lock(mutex_);
        rowsAppended_ += std::exchange(keptRows_, 0);
        std::string().swap(kept_);
        keptBytes_.store(0, std::memory_order_relaxed);
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closeBegan_ = std::chrono::steady_clock::now();
            closingFlag_.store(true, std::memory_order_release);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = write(closing_, &one, sizeof one);
        writer_.join();
    }
    std::lock_guard lock(mutex_);
    return rowsAppended_ - rowsWritten_;
}

std::size_t TRowEcho::Append(std::string_view utf8Row, TWake wake)
{
    if (wake == TWake::Later && !goneSeen_.load(std::memory_order_relaxed)) {
        const std::size_t before = kept_.size();
        try {
            AppendRow(kept_, utf8Row);
        } catch (...) {
            kept_.resize(before);
            throw;
        }
        ++keptRows_;
        keptBytes_.store(kept_.size(), std::memory_order_relaxed);
        // What is buffered with these rows, never less than the truth: they
        // are handed over at once when that may reach the high mark, so that
        // the row that does reports the echo full as it always did, and when
        // it may reach a quarter of it from where it was last seen below.
        const std::size_t seen = bufferedSeen_.load(std::memory_order_relaxed);
        const std::size_t withKept = seen + kept_.size();
        const std::size_t wakeMark = highMark_ / 4;
        if (kept_.size() < kHandOverBytes && withKept < highMark_ && (seen >= wakeMark || withKept < wakeMark)) {
            return withKept;
        }
        return HandOverKept(false);
    }
    // Rows kept for later go first.
    HandOverKept(false);
    std::size_t buffered = 0;
    bool wakeWriter = wake == TWake::Now;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        ++rowsAppended_;
        if (gone_) {
            return 0;
        }
        const std::size_t before = pending_.size();
        try {
            AppendRow(pending_, utf8Row);
        } catch (...) {
            pending_.resize(before);
            --rowsAppended_;
            throw;
        }
        const std::size_t wakeMark = highMark_ / 4;
        wakeWriter = wakeWriter || (buffered_ < wakeMark && buffered_ + (pending_.size() - before) >= wakeMark);
        buffered_ += pending_.size() - before;
        NoteBuffered();
        if (buffered_ >= highMark_) {
            changed = SetFull(true);
        }
        buffered = buffered_;
    }
    if (wakeWriter) {
        WakeRows();
    }
    if (changed) {
        TellFull();
    }
    return buffered;
}

void TRowEcho::AppendRow(std::string &out, std::string_view utf8Row) const
{
    if (format_) {
        const auto size = static_cast<TRowSize>(std::min<std::size_t>(utf8Row.size(), UINT32_MAX));
        out.append(reinterpret_cast<const char *>(&size), sizeof size);
        out.append(utf8Row.data(), size);
    } else {
        AppendShown(out, utf8Row);
    }
}

std::size_t TRowEcho::HandOverKept(bool wake)
{
    if (keptRows_ == 0) {
        if (wake) {
            WakeRows();
        }
        return goneSeen_.load(std::memory_order_relaxed) ? 0 : bufferedSeen_.load(std::memory_order_relaxed);
    }
    std::size_t buffered = 0;
    bool wakeWriter = wake;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        const std::size_t added = kept_.size();
        if (!gone_) {
            // Copied rather than swapped, so that both buffers keep what
            // they have grown to and a flood costs no allocation.
            pending_.append(kept_);
            const std::size_t wakeMark = highMark_ / 4;
            wakeWriter = wakeWriter || (buffered_ < wakeMark && buffered_ + added >= wakeMark);
            buffered_ += added;
            NoteBuffered();
            if (buffered_ >= highMark_) {
                changed = SetFull(true);
            }
            buffered = buffered_;
        }
        rowsAppended_ += std::exchange(keptRows_, 0);
        kept_.clear();
        keptBytes_.store(0, std::memory_order_relaxed);
    }
    if (wakeWriter) {
        WakeRows();
    }
    if (changed) {
        TellFull();
    }
    return buffered;
}

void TRowEcho::WakeWriter()
{
    HandOverKept(true);
}

void TRowEcho::SetOnFullChanged(std::function<void(bool full)> onFullChanged)
{
    std::unique_lock lock(mutex_);
    fullReports_.WaitUntilTold(lock);
    onFullChanged_ = std::move(onFullChanged);
}

bool TRowEcho::Full() const
{
    std::lock_guard lock(mutex_);
    return full_;
}

std::size_t TRowEcho::Buffered() const
{
    std::lock_guard lock(mutex_);
    return gone_ ? 0 : buffered_ + keptBytes_.load(std::memory_order_relaxed);
}

bool TRowEcho::SetFull(bool full)
{
    if (full_ == full) {
        return false;
    }
    full_ = full;
    return true;
}

void TRowEcho::TellFull()
{
    std::unique_lock lock(mutex_);
    // A thread telling already tells this change too.
    fullReports_.Tell(
        lock,
        [this]() -> std::optional<bool> {
            if (told_ == full_) {
                return std::nullopt;
            }
            told_ = full_;
            return told_;
        },
        [this](bool full) {
            // Not replaced while a thread tells it: SetOnFullChanged waits.
            if (onFullChanged_) {
                onFullChanged_(full);
            }
        });
}

void TRowEcho::Run()
{
    // A reader that closed its end must end the echo, not the process: the
    // write then fails with EPIPE instead.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // Nor must a file that reaches the process's size limit: the write
    // fails with EFBIG.
    sigaddset(&brokenPipe, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    std::string out;
    std::string appended;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty() && !closingFlag_.load(std::memory_order_acquire)) {
            // All written: a burst that grew the buffers past the high mark
            // is not held on to while the output waits for more. Buffers of
            // a steady stream stay, and cost no allocation per row.
            if (out.capacity() > highMark_) {
                std::string().swap(out);
            }
            if (appended.capacity() > highMark_) {
                std::string().swap(appended);
            }
            if (pending_.capacity() > highMark_) {
                std::string().swap(pending_);
            }
        }
        while (pending_.empty() && !closingFlag_.load(std::memory_order_acquire)) {
            lock.unlock();
            const bool readerGone = WaitForRows();
            lock.lock();
            if (readerGone) {
                // Nothing is written to find it out: no row more is taken
                // from the moment the reader went, rather than from the next
                // row's write.
                outputClosed_.store(true, std::memory_order_release);
                Abandon(lock);
                return;
            }
        }
        if (pending_.empty()) {
            return;
        }
        out.clear();
        if (format_) {
            appended.clear();
            appended.swap(pending_);
            lock.unlock();
            FormatRows(appended, out);
            lock.lock();
            const bool changed = Reformatted(appended.size(), out.size());
            lock.unlock();
            if (changed) {
                TellFull();
            }
        } else {
            out.swap(pending_);
            lock.unlock();
        }
        std::string_view left = out;
        while (!left.empty()) {
            const std::size_t written = WriteRows(left);
            const std::size_t rows = CountLineEnds(left.substr(0, written));
            lock.lock();
            if (written == 0) {
                Abandon(lock);
                return;
            }
            buffered_ -= written;
            rowsWritten_ += rows;
            const bool changed = buffered_ <= lowMark_ && SetFull(false);
            lock.unlock();
            if (changed) {
                TellFull();
            }
            left.remove_prefix(written);
        }
        lock.lock();
    }
}

// Under mutex_, held by lock, which is released: nobody will read the rows
// left, and the close counts them.
void TRowEcho::Abandon(std::unique_lock<std::mutex> &lock)
{
    gone_ = true;
    goneSeen_.store(true, std::memory_order_relaxed);
    pending_ = {};
    buffered_ = 0;
    const bool changed = SetFull(false);
    const bool tellClosed = OutputClosed() && onClosed_;
    const bool tellFailed = writeError_ != 0 && onFailed_;
    if (tellClosed || tellFailed) {
        // Not replaced meanwhile: SetOnClosed and SetOnFailed wait.
        closedReports_.TellOnce(lock, [this, tellClosed, tellFailed] {
            if (tellClosed) {
                onClosed_();
            }
            if (tellFailed) {
                onFailed_(writeError_);
            }
        });
    }
    lock.unlock();
    if (changed) {
        TellFull();
    }
}

bool TRowEcho::WaitForRows()
{
    // A pipe's write end polls as an error once the pipe has no reader, with
    // nothing asked for; other outputs are not watched while idle (a
    // terminal that hung up would poll so for ever).
    const bool watchPipe = kind_ == TOutputKind::Pipe;
    std::array<pollfd, 3> fds{{{rowsReady_, POLLIN, 0}, {closing_, POLLIN, 0}, {fd_, 0, 0}}};
    const int ready = poll(fds.data(), watchPipe ? 3 : 2, -1);
    if (ready < 0) {
        if (errno != EINTR) {
            std::this_thread::sleep_for(kLookWhileClosing);  // out of memory: look again, without spinning
        }
        return false;
    }
    if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(rowsReady_, &count, sizeof count);
    }
    return watchPipe && (fds[2].revents & POLLERR) != 0;
}

void TRowEcho::WakeRows()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = write(rowsReady_, &one, sizeof one);
}

void TRowEcho::FormatRows(const std::string &rows, std::string &out)
{
    for (std::size_t at = 0; at + sizeof(TRowSize) <= rows.size();) {
        TRowSize size = 0;
        std::memcpy(&size, rows.data() + at, sizeof size);
        at += sizeof size;
        format_(out, std::string_view(rows).substr(at, size));
        at += size;
    }
}

bool TRowEcho::Reformatted(std::size_t rowBytes, std::size_t lineBytes)
{
    buffered_ = buffered_ - rowBytes + lineBytes;
    NoteBuffered();
    if (buffered_ >= highMark_) {
        return SetFull(true);
    }
    return buffered_ <= lowMark_ && SetFull(false);
}

std::size_t TRowEcho::WriteRows(std::string_view rows)
{
    // How often a pipe is looked at while a long row waits for it to empty.
    constexpr int kRoomPollMs = 2;
    bool waitingForRoom = false;
    for (;;) {
        if (!WaitForOutput(waitingForRoom ? kRoomPollMs : -1)) {
            return 0;
        }
        const std::size_t limit = WriteLimit();
        const std::size_t rowSize = std::min(rows.find('\n'), rows.size() - 1) + 1;
        std::size_t size = 0;
        if (rowSize <= limit) {
            // The whole rows that fit.
            const std::size_t lastEnd = rows.substr(0, limit).rfind('\n');
            size = lastEnd == std::string_view::npos ? rows.size() : lastEnd + 1;
        } else if (kind_ == TOutputKind::Pipe && rowSize <= emptyPipeTakes_) {
            // A long row goes into an empty pipe, whole.
            waitingForRoom = true;
            continue;
        } else {
            size = std::min(rowSize, limit);
        }
        waitingForRoom = false;
        const ssize_t n = socket_ ? send(fd_, rows.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(ownFd_ >= 0 ? ownFd_ : fd_, rows.data(), size);
        if (n > 0) {
            NoteProgress(static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        writeError_ = n < 0 ? errno : EIO;
        if (n < 0 && errno == EPIPE) {
            outputClosed_.store(true, std::memory_order_release);
        }
        return 0;
    }
}

bool TRowEcho::WaitForOutput(int pollMs)
{
    for (;;) {
        const bool closing = closingFlag_.load(std::memory_order_acquire);
        if (kind_ == TOutputKind::File && !closing) {
            // A file always takes a write: a poll for each would only cost.
            // Giving up is looked at once the close begins.
            return true;
        }
        int timeout = pollMs;
        if (kind_ == TOutputKind::Pipe) {
            // A full pipe polls writable only once its reader has taken a
            // whole page; a reader that takes less at a time is looked for.
            const int lookMs = static_cast<int>(closing ? kLookWhileClosing.count() : kLookForReader.count());
            timeout = timeout < 0 ? lookMs : std::min(timeout, lookMs);
            LookAtPipe();
        }
        if (closing) {
            const auto since = std::max(LastProgress(), closeBegan_);
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(since + kCloseStall - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            const int leftMs = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }
        std::array<pollfd, 3> fds{{{fd_, POLLOUT, 0}, {giveUp_, POLLIN, 0}, {closing_, POLLIN, 0}}};
        const int ready = poll(fds.data(), closing ? 2 : 3, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0 || (ready == 0 && pollMs >= 0)) {
            // Writable, gone (the write says so), or time to look again.
            return true;
        }
        // Woken to close, or the close's time ran out: look again.
    }
}

std::size_t TRowEcho::WriteLimit()
{
    switch (kind_) {
    case TOutputKind::File:
        return std::numeric_limits<std::size_t>::max();
    case TOutputKind::Pipe: {
        // An empty pipe takes its size at once; one that polls writable has
        // room for PIPE_BUF bytes at least, and a write of no more is never
        // split. A reader that takes from the pipe is progress too.
        const std::size_t held = LookAtPipe();
        return held == 0 ? emptyPipeTakes_ : PIPE_BUF;
    }
    case TOutputKind::Other:
        break;
    }
    return PIPE_BUF;
}

std::size_t TRowEcho::LookAtPipe()
{
    int inPipe = 0;
    if (ioctl(fd_, FIONREAD, &inPipe) != 0) {
        inPipe = 1;
    }
    const auto held = static_cast<std::size_t>(std::max(inPipe, 0));
    if (held < lastInPipe_) {
        // Any byte the reader took.
        NoteProgressAt(std::chrono::steady_clock::now());
    }
    lastInPipe_ = held;
    return held;
}

void TRowEcho::NoteProgress(std::size_t written)
{
    NoteProgressAt(std::chrono::steady_clock::now());
    // What the pipe holds now, unless the reader has taken some already.
    lastInPipe_ += written;
}

void TRowEcho::NoteProgressAt(std::chrono::steady_clock::time_point when)
{
    lastProgressTicks_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
}
