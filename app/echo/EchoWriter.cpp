// The row echo's writer thread: takes the rows appended, makes them lines
// when the echo has a format, and writes them as the output takes them.
#include "RowEchoImpl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A row kept for a format goes with its size in front.
using TRowSize = std::uint32_t;

}  // namespace

void TRowEcho::TImpl::Run()
{
    // A reader that closed its end must end the echo, not the process: the
    // write then fails with EPIPE instead. (A file that reaches the process's
    // size limit fails with EFBIG: the program ignores SIGXFSZ.)
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    std::string out;
    std::string appended;
    std::unique_lock lock(mutex_);
    std::string &pending = buffer_.Pending();
    const std::size_t highMark = buffer_.HighMark();
    for (;;) {
        if (pending.empty() && !closingFlag_.load(std::memory_order_acquire)) {
            // All written: a burst that grew the buffers past the high mark
            // is not held on to while the output waits for more. Buffers of
            // a steady stream stay, and cost no allocation per row.
            for (std::string *buffer : {&out, &appended, &pending}) {
                if (buffer->capacity() > highMark) {
                    std::string().swap(*buffer);
                }
            }
        }
        while (pending.empty() && !closingFlag_.load(std::memory_order_acquire)) {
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
        if (pending.empty()) {
            return;
        }
        out.clear();
        if (format_) {
            appended.clear();
            appended.swap(pending);
            lock.unlock();
            FormatRows(appended, out);
            lock.lock();
            const bool changed = buffer_.Reformatted(appended.size(), out.size());
            lock.unlock();
            if (changed) {
                TellFull();
            }
        } else {
            out.swap(pending);
            lock.unlock();
        }
        std::string_view left = out;
        while (!left.empty()) {
            const std::size_t written = WriteRows(left);
            // Counted before the lock: the appender needs it meanwhile.
            const std::size_t rows = TRowBuffer::CountLineEnds(left.substr(0, written));
            lock.lock();
            if (written == 0) {
                Abandon(lock);
                return;
            }
            const bool changed = buffer_.Written(written, rows);
            lock.unlock();
            if (changed) {
                TellFull();
            }
            left.remove_prefix(written);
        }
        lock.lock();
    }
}

void TRowEcho::TImpl::Abandon(std::unique_lock<std::mutex> &lock)
{
    // No more is written: a file ends after its last whole row, and the row
    // cut short counts as not written, as it does already.
    output_.EndAtLastLine();
    const bool changed = buffer_.Abandon();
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

bool TRowEcho::TImpl::WaitForRows()
{
    // A pipe's write end polls as an error once the pipe has no reader, with
    // nothing asked for; other outputs are not watched while idle (a
    // terminal that hung up would poll so for ever).
    const bool watchPipe = output_.Kind() == TDescriptorWriter::TKind::Pipe;
    std::array<pollfd, 3> fds{{{rowsReady_, POLLIN, 0}, {closing_, POLLIN, 0}, {output_.Descriptor(), 0, 0}}};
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

void TRowEcho::TImpl::WakeRows()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = write(rowsReady_, &one, sizeof one);
}

void TRowEcho::TImpl::FormatRows(const std::string &rows, std::string &out)
{
    for (std::size_t at = 0; at + sizeof(TRowSize) <= rows.size();) {
        TRowSize size = 0;
        std::memcpy(&size, rows.data() + at, sizeof size);
        at += sizeof size;
        format_(out, std::string_view(rows).substr(at, size));
        at += size;
    }
}

std::size_t TRowEcho::TImpl::WriteRows(std::string_view rows)
{
    // How often a pipe is looked at while a long row waits for it to empty.
    constexpr int kRoomPollMs = 2;
    bool waitingForRoom = false;
    for (;;) {
        if (!WaitForOutput(waitingForRoom ? kRoomPollMs : -1)) {
            return 0;
        }
        const TDescriptorWriter::TWrite write = output_.WriteFront(rows);
        switch (write.Result) {
        case TDescriptorWriter::TResult::Wrote:
            return write.Bytes;
        case TDescriptorWriter::TResult::WaitsForEmptyPipe:
            waitingForRoom = true;
            continue;
        case TDescriptorWriter::TResult::Busy:
            waitingForRoom = false;
            continue;
        case TDescriptorWriter::TResult::Failed:
            break;
        }
        writeError_ = output_.Error();
        if (writeError_ == EPIPE) {
            outputClosed_.store(true, std::memory_order_release);
        }
        return 0;
    }
}

bool TRowEcho::TImpl::WaitForOutput(int pollMs)
{
    const TDescriptorWriter::TKind kind = output_.Kind();
    for (;;) {
        const bool closing = closingFlag_.load(std::memory_order_acquire);
        if (kind == TDescriptorWriter::TKind::File && !closing) {
            // A file always takes a write: a poll for each would only cost.
            // Giving up is looked at once the close begins.
            return true;
        }
        int timeout = pollMs;
        if (kind == TDescriptorWriter::TKind::Pipe) {
            // A full pipe polls writable only once its reader has taken a
            // whole page; a reader that takes less at a time is looked for.
            const int lookMs = static_cast<int>(closing ? kLookWhileClosing.count() : kLookForReader.count());
            timeout = timeout < 0 ? lookMs : std::min(timeout, lookMs);
            output_.LookAtPipe();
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
        std::array<pollfd, 3> fds{{{output_.Descriptor(), POLLOUT, 0}, {giveUp_, POLLIN, 0}, {closing_, POLLIN, 0}}};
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
