#include <vintrel_echo/DescriptorWriter.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

TDescriptorWriter::TDescriptorWriter(int fd) : fd_(fd)
{
    struct stat status {};
    if (fstat(fd_, &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            kind_ = TKind::File;
        } else if (S_ISSOCK(status.st_mode)) {
            kind_ = TKind::Socket;
        } else if (S_ISFIFO(status.st_mode)) {
            const int size = fcntl(fd_, F_GETPIPE_SZ);
            if (size >= PIPE_BUF) {
                kind_ = TKind::Pipe;
                // Kept short of the whole pipe, for what others write to it
                // (a standard error sent to the same pipe).
                emptyPipeTakes_ = std::max<std::size_t>(static_cast<std::size_t>(size) - PIPE_BUF, PIPE_BUF);
            }
        }
    }
    if (kind_ != TKind::File && kind_ != TKind::Socket) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd_);
        ownFd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    NoteProgressAt(std::chrono::steady_clock::now());
}

TDescriptorWriter::~TDescriptorWriter()
{
    if (ownFd_ >= 0) {
        close(ownFd_);
    }
}

TDescriptorWriter::TWrite TDescriptorWriter::WriteFront(std::string_view lines)
{
    if (lines.empty()) {
        return {TResult::Wrote, 0};
    }
    const std::size_t limit = WriteLimit();
    const std::size_t lineSize = std::min(lines.find('\n'), lines.size() - 1) + 1;
    std::size_t size = 0;
    if (lineSize <= limit) {
        // The whole lines that fit.
        const std::size_t lastEnd = lines.substr(0, limit).rfind('\n');
        size = lastEnd == std::string_view::npos ? lines.size() : lastEnd + 1;
    } else if (kind_ == TKind::Pipe && lineSize <= emptyPipeTakes_) {
        // A long line goes into an empty pipe, whole.
        return {TResult::WaitsForEmptyPipe, 0};
    } else {
        size = std::min(lineSize, limit);
    }
    if (ownFd_ < 0 && kind_ != TKind::File && kind_ != TKind::Socket) {
        // No description of its own: an output that polls writable takes
        // what the limit allows without waiting.
        pollfd out{fd_, POLLOUT, 0};
        if (poll(&out, 1, 0) <= 0) {
            return {TResult::Busy, 0};
        }
    }
    const ssize_t n = kind_ == TKind::Socket ? send(fd_, lines.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                             : write(ownFd_ >= 0 ? ownFd_ : fd_, lines.data(), size);
    if (n > 0) {
        NoteProgressAt(std::chrono::steady_clock::now());
        // What the pipe holds now, unless the reader has taken some already.
        lastInPipe_ += static_cast<std::size_t>(n);
        const std::string_view written = lines.substr(0, static_cast<std::size_t>(n));
        const std::size_t lastEnd = written.rfind('\n');
        partialLine_ = lastEnd == std::string_view::npos ? partialLine_ + written.size() : written.size() - lastEnd - 1;
        return {TResult::Wrote, static_cast<std::size_t>(n)};
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return {TResult::Busy, 0};
    }
    error_ = n < 0 ? errno : EIO;
    return {TResult::Failed, 0};
}

void TDescriptorWriter::EndAtLastLine()
{
    if (kind_ != TKind::File || partialLine_ == 0) {
        return;
    }
    // Where the writer's last write ended: the file's end, as the log
    // appends to it.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    const auto partial = static_cast<off_t>(partialLine_);
    if (end >= partial && ftruncate(fd_, end - partial) == 0) {
        lseek(fd_, end - partial, SEEK_SET);
        partialLine_ = 0;
    }
}

bool TDescriptorWriter::WaitWritable(int timeoutMs)
{
    pollfd out{ownFd_ >= 0 ? ownFd_ : fd_, POLLOUT, 0};
    return poll(&out, 1, timeoutMs) > 0;
}

std::size_t TDescriptorWriter::WriteLimit()
{
    switch (kind_) {
    case TKind::File:
        return std::numeric_limits<std::size_t>::max();
    case TKind::Pipe: {
        // An empty pipe takes its size at once; one that polls writable has
        // room for PIPE_BUF bytes at least, and a write of no more is never
        // split. A reader that takes from the pipe is progress too.
        const std::size_t held = LookAtPipe();
        return held == 0 ? emptyPipeTakes_ : PIPE_BUF;
    }
    case TKind::Socket:
    case TKind::Other:
        break;
    }
    return PIPE_BUF;
}

std::size_t TDescriptorWriter::LookAtPipe()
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

std::chrono::steady_clock::time_point TDescriptorWriter::LastProgress() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastProgressTicks_.load(std::memory_order_relaxed)));
}

void TDescriptorWriter::NoteProgressAt(std::chrono::steady_clock::time_point when)
{
    lastProgressTicks_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
}
