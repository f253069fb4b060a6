/*
 * Queues lines in one string and lets a single writer thread pass them to a descriptor. Put
 * appends under the mutex and wakes Run, which copies what waits, writes the copy with the mutex
 * free and then erases what went out. WriteSome picks a way to write that does not block, by the
 * kind of descriptor; WaitWritable sleeps between refusals. Stop sets a flag and a time limit,
 * then joins the thread, so Put only drops from then on. The static methods do the same on one
 * shared instance for standard error.
 */
#include "StandardError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often a writer that waits for the output looks whether it is to stop.
constexpr int kLookAgainMs = 50;

TStandardError &ProgramOutput()
{
    // Made on first use, which also starts its writer thread.
    static TStandardError output(STDERR_FILENO, TStandardError::kCapacity);
    return output;
}

std::string DroppedNotice(std::size_t lines)
{
    return "VintrelTest: " + std::to_string(lines) + (lines == 1 ? " message was" : " messages were") +
           " dropped: standard error was not being read.\n";
}

}  // namespace

void TStandardError::Say(std::string_view line)
{
    ProgramOutput().Put(line);
}

void TStandardError::Finish()
{
    ProgramOutput().Stop(kFinishStall);
}

std::size_t TStandardError::Dropped()
{
    return ProgramOutput().DroppedLines();
}

// The thread starts last, once the descriptors that it reads without the mutex are settled.
TStandardError::TStandardError(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity)
{
    struct stat status {};
    if (fstat(fd_, &status) == 0) {
        if (S_ISSOCK(status.st_mode)) {
            socket_ = true;
        } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            // A description of its own, so that not waiting changes nothing
            // for the others that share the terminal or the pipe. A regular
            // file never keeps a writer for long, and keeps its own offset.
            const std::string path = "/proc/self/fd/" + std::to_string(fd_);
            ownFd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
    }
    writer_ = std::thread([this] { Run(); });
}

// The limit of zero gives up at the first refused write; after an earlier Stop the call changes
// nothing. The descriptor is closed only once the writer that uses it has been joined.
TStandardError::~TStandardError()
{
    Stop(0ms);
    if (ownFd_ >= 0) {
        close(ownFd_);
    }
}

void TStandardError::Put(std::string_view line)
{
    {
        std::lock_guard lock(mutex_);
        // The added 1 is the line end: with a capacity of 65536, a line of 65535 bytes just fits
        // when nothing waits.
        if (stopping_ || pending_.size() + line.size() + 1 > capacity_) {
            ++dropped_;
            ++droppedUntold_;
            return;
        }
        // The exchange resets the count, so each drop is told once: two drops and then a line that
        // fits put "2 messages were dropped" in front of that line.
        if (droppedUntold_ > 0) {
            pending_ += DroppedNotice(std::exchange(droppedUntold_, 0));
        }
        pending_ += line;
        pending_ += '\n';
    }
    waiting_.notify_one();
}

// The first call sets the limit and joins; later ones return at once, whatever limit they bring.
void TStandardError::Stop(std::chrono::milliseconds stall)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        stall_ = stall;
    }
    waiting_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
}

std::size_t TStandardError::DroppedLines() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TStandardError::Run()
{
    // A reader that closed its end must not end the process.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        // Empty here means stopping, so a stop still lets the waiting lines be tried first.
        if (pending_.empty()) {
            return;
        }
        // Taken out whole, so that what waits stays counted until written.
        std::string out = pending_;
        // Put needs the mutex, so holding it during a write would make callers wait for the
        // reader.
        lock.unlock();
        auto lastProgress = std::chrono::steady_clock::now();
        std::size_t written = 0;
        bool gone = false;
        while (written < out.size()) {
            std::string rest = out.substr(written);
            const std::size_t before = rest.size();
            if (WriteSome(rest)) {
                written += before - rest.size();
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            // These three mean try again; another error, such as EPIPE from a closed reader, gives
            // the text up.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                gone = true;
                break;
            }
            bool stopping = false;
            std::chrono::milliseconds stall{};
            {
                std::lock_guard look(mutex_);
                stopping = stopping_;
                stall = stall_;
            }
            // Counted from the last bytes taken, not from the call of Stop: output already stuck
            // for longer than the limit is given up at the next look.
            if (stopping && std::chrono::steady_clock::now() - lastProgress >= stall) {
                gone = true;
                break;
            }
            WaitWritable(kLookAgainMs);
        }
        lock.lock();
        if (gone) {
            // Whole lines given up are counted as dropped.
            dropped_ += static_cast<std::size_t>(
                std::count(pending_.begin() + static_cast<std::ptrdiff_t>(written), pending_.end(), '\n'));
            // Lines that came during the write go too. A line cut in the middle counts as dropped,
            // as its end was still waiting: "ab\ncd\n" with 4 bytes written adds one.
            pending_.clear();
            if (stopping_) {
                return;
            }
            continue;
        }
        // Put only appends, so the written bytes are still at the front.
        pending_.erase(0, written);
    }
}

// On false, errno tells Run whether to wait or give up, so it must be read before another call can
// change it.
bool TStandardError::WriteSome(std::string &text)
{
    ssize_t n = -1;
    if (socket_) {
        // The flags hold for this call alone, so others that share the socket keep their blocking
        // mode.
        n = send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (ownFd_ >= 0) {
        n = write(ownFd_, text.data(), text.size());
    } else {
        struct stat status {};
        const bool file = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
        std::size_t size = text.size();
        if (!file) {
            // No description of its own: a pipe that polls writable takes
            // PIPE_BUF bytes without waiting.
            pollfd out{fd_, POLLOUT, 0};
            if (poll(&out, 1, 0) <= 0) {
                errno = EAGAIN;
                return false;
            }
            size = std::min<std::size_t>(size, PIPE_BUF);
        }
        n = write(fd_, text.data(), size);
    }
    if (n <= 0) {
        // Zero bytes set no errno; EAGAIN makes Run wait instead of acting on an old value.
        if (n == 0) {
            errno = EAGAIN;
        }
        return false;
    }
    text.erase(0, static_cast<std::size_t>(n));
    return true;
}

bool TStandardError::WaitWritable(int timeoutMs)
{
    pollfd out{ownFd_ >= 0 ? ownFd_ : fd_, POLLOUT, 0};
    return poll(&out, 1, timeoutMs) > 0;
}
