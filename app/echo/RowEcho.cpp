#include "RowEcho.h"

#include "ShownText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

}  // namespace

TRowEcho::TRowEcho(int fd, std::size_t capacity)
    : fd_(fd), highMark_(std::max<std::size_t>(capacity, 1)), lowMark_(capacity / 2)
{
    closing_ = eventfd(0, EFD_CLOEXEC);
    if (closing_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    try {
        writer_ = std::thread([this] { Run(); });
    } catch (...) {
        close(closing_);
        throw;
    }
}

TRowEcho::~TRowEcho()
{
    {
        std::lock_guard lock(mutex_);
        closeDeadline_ = std::chrono::steady_clock::now() + kCloseLimit;
        closingFlag_.store(true, std::memory_order_release);
    }
    rowsWaiting_.notify_one();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = write(closing_, &one, sizeof one);
    writer_.join();
    close(closing_);
}

bool TRowEcho::Append(std::string_view utf8Row)
{
    bool farBehind = false;
    {
        std::lock_guard lock(mutex_);
        if (gone_) {
            return false;
        }
        const std::size_t before = pending_.size();
        try {
            AppendShown(pending_, utf8Row);
        } catch (...) {
            pending_.resize(before);
            throw;
        }
        buffered_ += pending_.size() - before;
        if (buffered_ >= highMark_) {
            SetFull(true);
        }
        farBehind = buffered_ >= 4 * highMark_;
    }
    rowsWaiting_.notify_one();
    return farBehind;
}

void TRowEcho::SetOnFullChanged(std::function<void(bool full)> onFullChanged)
{
    std::lock_guard lock(mutex_);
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
    return buffered_;
}

void TRowEcho::SetFull(bool full)
{
    if (full_ == full) {
        return;
    }
    full_ = full;
    if (onFullChanged_) {
        onFullChanged_(full);
    }
}

void TRowEcho::Run()
{
    // A reader that closed its end must end the echo, not the process: the
    // write then fails with EPIPE instead.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
        rowsWaiting_.wait(lock, [this] { return !pending_.empty() || closingFlag_.load(std::memory_order_acquire); });
        if (pending_.empty()) {
            return;
        }
        out.clear();
        out.swap(pending_);
        lock.unlock();
        std::string_view left = out;
        while (!left.empty()) {
            const std::size_t written = WriteSome(left);
            lock.lock();
            if (written == 0) {
                // Nobody will read these rows; they stay in the list.
                gone_ = true;
                pending_ = {};
                buffered_ = 0;
                SetFull(false);
                return;
            }
            buffered_ -= written;
            if (buffered_ <= lowMark_) {
                SetFull(false);
            }
            lock.unlock();
            left.remove_prefix(written);
        }
        lock.lock();
    }
}

std::size_t TRowEcho::WriteSome(std::string_view data)
{
    // A pipe that polls writable has room for PIPE_BUF bytes at least, so a
    // write of no more never blocks, and the descriptor's flags, which it
    // shares with whoever else holds it, stay as they are.
    const std::size_t size = std::min<std::size_t>(data.size(), PIPE_BUF);
    for (;;) {
        const bool closing = closingFlag_.load(std::memory_order_acquire);
        int timeout = -1;
        if (closing) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(closeDeadline_ - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return 0;
            }
            timeout = static_cast<int>(std::min(left, kCloseStall).count());
        }
        std::array<pollfd, 2> fds{{{fd_, POLLOUT, 0}, {closing_, POLLIN, 0}}};
        const int ready = poll(fds.data(), closing ? 1 : 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return 0;
        }
        if (fds[0].revents == 0) {
            // Woken to close: wait again, within the limits of the close.
            continue;
        }
        const ssize_t n = write(fd_, data.data(), size);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return 0;
    }
}
