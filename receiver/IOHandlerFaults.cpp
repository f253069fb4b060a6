// A connection's write path while a fault is on: replies deferred, held,
// written in pieces; reading stopped; and the connection ended on purpose.
// With every fault off and nothing deferred, none of this runs.
#include "IOHandler.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

using TClock = TDeferredReplies::TClock;

// How often a connection whose replies are held, or whose reading is
// stopped, looks whether that is still so.
constexpr int kFaultLookMs = 10;
// What goes out in one write of deferred replies.
constexpr std::size_t kDeferredWriteSize = 16384;

int MillisecondsUntil(TClock::time_point due)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
}

}  // namespace

void TIdIOHandler::SetFaults(const TIdFaults *faults, std::string_view repeatedReply)
{
    faults_ = faults;
    repeatedReply_ = repeatedReply;
}

TFaultedReplies &TIdIOHandler::Faulted()
{
    if (!faulted_) {
        faulted_ = std::make_unique<TFaultedReplies>();
        faulted_->deferred.SetRepeatedReply(repeatedReply_);
    }
    return *faulted_;
}

void TIdIOHandler::DeferOutput(bool holdable)
{
    Defer(output_, holdable);
    output_.clear();
}

void TIdIOHandler::Defer(std::string_view bytes, bool holdable)
{
    if (bytes.empty() || closed_ || writeFailed_) {
        return;
    }
    auto due = TClock::now();
    if (faults_ != nullptr) {
        const auto delay = faults_->ReplyDelay();
        const auto jitter = faults_->ReplyJitter();
        if (delay.count() > 0) {
            auto by = delay;
            if (jitter.count() > 0) {
                std::uniform_int_distribution<std::int64_t> spread(-jitter.count(), jitter.count());
                by =
                    std::max(std::chrono::milliseconds{0}, delay + std::chrono::milliseconds{spread(Faulted().jitter)});
            }
            due += by;
        }
    }
    Faulted().deferred.Add(bytes, due, holdable && faults_ != nullptr && faults_->HoldReplies());
}

void TIdIOHandler::SendDue()
{
    if (!faulted_) {
        return;
    }
    TDeferredReplies &deferred = faulted_->deferred;
    if (faults_ != nullptr && !faults_->HoldReplies()) {
        deferred.LetGo();
    }
    for (;;) {
        if (closed_ || writeFailed_) {
            // Nobody is left to take them.
            deferred.Clear();
            return;
        }
        std::string &out = faulted_->out;
        out.clear();
        if (!deferred.TakeDue(TClock::now(), out, kDeferredWriteSize)) {
            return;
        }
        SendAsFaultsSay(out);
    }
}

void TIdIOHandler::SendAsFaultsSay(std::string_view bytes)
{
    if (faults_ != nullptr && faults_->FragmentReplies()) {
        SendInPieces(bytes);
        return;
    }
    Send(bytes, false);
}

void TIdIOHandler::SendInPieces(std::string_view bytes)
{
    // Each byte a segment of its own: Nagle's algorithm would gather them.
    const int fd = socket_.native_handle();
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t at = 0;
    for (; at < bytes.size() && !closed_ && !writeFailed_; ++at) {
        if (at > 0) {
            // A close from another thread ends the pause at once.
            PollSocket(false, static_cast<int>(TIdFaults::kFragmentPause.count()));
            if (!faults_->FragmentReplies()) {
                break;  // switched off: the rest goes at once
            }
        }
        Send(bytes.substr(at, 1), false);
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (at < bytes.size()) {
        Send(bytes.substr(at), false);
    }
}

bool TIdIOHandler::PollSocket(bool readable, int timeoutMs)
{
    pollfd socket{socket_.native_handle(), static_cast<short>(readable ? POLLIN : 0), 0};
    const int ready = ::poll(&socket, 1, timeoutMs);
    return ready > 0;
}

void TIdIOHandler::WaitOnFaults()
{
    for (;;) {
        SendDue();
        if (closed_ || faults_ == nullptr) {
            return;
        }
        const bool stopped = faults_->StopReading();
        if (!stopped && !HasDeferred()) {
            return;
        }
        int timeout = -1;
        if (const auto due = faulted_ ? faulted_->deferred.NextDue() : std::nullopt) {
            timeout = MillisecondsUntil(*due);
        }
        if (stopped || (faulted_ && faulted_->deferred.AnyHeld())) {
            timeout = timeout < 0 ? kFaultLookMs : std::min(timeout, kFaultLookMs);
        }
        if (PollSocket(!stopped, timeout) && !stopped) {
            // Bytes, the end of the stream or a close: the read tells.
            return;
        }
    }
}

void TIdIOHandler::FinishDeferred()
{
    for (;;) {
        SendDue();
        if (closed_ || writeFailed_) {
            return;
        }
        const auto due = faulted_ ? faulted_->deferred.NextDue() : std::nullopt;
        if (!due) {
            // Nothing deferred, or what is left is held.
            return;
        }
        PollSocket(false, MillisecondsUntil(*due));
    }
}

void TIdIOHandler::End(TIdEnding how)
{
    std::lock_guard lock(closeLock_);
    if (closed_) {
        return;
    }
    closed_ = true;
    asio::error_code ignored;
    if (how == TIdEnding::Close) {
        cause_ = TCloseCause::Local;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    cause_ = TCloseCause::ToolReset;
    // Nothing goes out on shutting the receiving direction down; it wakes
    // the owning thread, whose release of the socket sends the reset.
    const linger abortive{1, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
}

void TIdIOHandler::ReleaseIfReset()
{
    std::lock_guard lock(closeLock_);
    if (cause_ != TCloseCause::ToolReset) {
        return;
    }
    asio::error_code ignored;
    socket_.close(ignored);
}
