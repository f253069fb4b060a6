#include "IOHandler.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <thread>

TIdIOHandler::TIdIOHandler(asio::ip::tcp::socket socket, std::size_t maxLineLength)
    : socket_(std::move(socket)), input_(maxLineLength)
{
    SetReceiveTimeout(true);
}

TIdIOHandler::~TIdIOHandler()
{
    Close();
    asio::error_code ignored;
    socket_.close(ignored);
}

TIdIOHandler::TReadLn TIdIOHandler::ReadLn(std::string_view &line)
{
    for (;;) {
        switch (input_.ExtractLine(line)) {
        case TLineBuffer::TExtract::Line:
            ++linesOfThisRead_;
            return TReadLn::Line;
        case TLineBuffer::TExtract::TooLong:
            // The lines before it were answered; their replies go first.
            Flush();
            input_.Clear();
            CloseFor(TCloseCause::LineTooLong);
            return TReadLn::MaxLineLengthExceeded;
        case TLineBuffer::TExtract::NeedMore:
            break;
        }
        if (closed_) {
            input_.Clear();
            return TReadLn::Closed;
        }
        // No complete line is left: the replies to the lines read so far go
        // out before waiting for more, which may never come.
        Flush();
        if (OnFaultPath()) {
            WaitOnFaults();
            if (closed_) {
                continue;
            }
        }
        if (quiet_ && input_.Empty()) {
            // It gave its receive buffer back; taking it again for the read
            // would hold it for as long as the quiet lasts.
            WaitForInput();
        }
        asio::error_code error;
        const auto space = input_.WritableSpace(kReadSize);
        const std::optional<std::size_t> received = Receive(space, error);
        if (!received) {
            GoQuiet();
            continue;
        }
        if (error) {
            // End of stream, reset, or our own Close() from another thread,
            // which has given its cause already.
            input_.Clear();
            if (error == asio::error::eof && HasDeferred()) {
                // A client that has sent all it will may still wait for
                // the replies a fault delays.
                FinishDeferred();
            }
            CloseFor(error == asio::error::eof ? TCloseCause::PeerClosed : TCloseCause::PeerReset);
            return TReadLn::Closed;
        }
        input_.Commit(*received);
        ++reads_;
        faultsOn_ = faults_ != nullptr && faults_->AnyOn();
        linesOfThisRead_ = 0;
        if (quiet_) {
            quiet_ = false;
            SetReceiveTimeout(true);
        }
    }
}

void TIdIOHandler::WaitForInput()
{
    // A poll, not a read: whatever ends the wait (bytes, the end of the
    // stream, a reset, our own Close()), the read after it finds and tells.
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
}

std::optional<std::size_t> TIdIOHandler::Receive(std::span<char> space, asio::error_code &error)
{
    for (;;) {
        const ssize_t received = ::recv(socket_.native_handle(), space.data(), space.size(), 0);
        if (received > 0) {
            return static_cast<std::size_t>(received);
        }
        if (received == 0) {
            error = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !quiet_) {
            return std::nullopt;
        }
        error = asio::error_code(errno, asio::error::get_system_category());
        return 0;
    }
}

void TIdIOHandler::GoQuiet()
{
    quiet_ = true;
    // From here the read waits for as long as it takes, without waking.
    SetReceiveTimeout(false);
    if (!input_.Empty()) {
        // A line begun: the client is slow, not idle.
        return;
    }
    input_.GiveBack();
    // Empty here: it went out before the wait.
    std::string().swap(output_);
    if (faulted_ && faulted_->deferred.Empty()) {
        faulted_.reset();
    }
    if (onIdle_) {
        onIdle_();
    }
}

void TIdIOHandler::SetReceiveTimeout(bool on)
{
    // The wait for input is the read itself: a client that waits for each
    // reply then costs one call a line to read, not a wait and a read.
    // Until the connection has been quiet for kIdleAfter, the read gives
    // up after that long, so that it can give back what it holds.
    timeval timeout{};
    if (on) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kIdleAfter).count();
        timeout.tv_sec = static_cast<time_t>(micros / 1000000);
        timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    }
    // Should this fail, a quiet connection keeps its buffers and nothing else.
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void TIdIOHandler::Write(std::string_view bytes)
{
    if (faults_ != nullptr && (faults_->AnyOn() || HasDeferred())) {
        faultsOn_ = faultsOn_ || faults_->AnyOn();
        if (beforeReplies_) {
            beforeReplies_();
        }
        DeferOutput(true);
        // Not a reply to a line (a greeting, a refusal): never held.
        Defer(bytes, false);
        SendDue();
        return;
    }
    if (!output_.empty()) {
        output_.append(bytes);
        Flush();
        return;
    }
    if (beforeReplies_) {
        beforeReplies_();
    }
    Send(bytes, false);
}

void TIdIOHandler::WriteBuffered(std::string_view bytes)
{
    if (closed_ || writeFailed_) {
        return;
    }
    // The buffer never grows past kFlushSize for replies that fit in it:
    // what it holds goes first when the next one would take it past.
    if (!output_.empty() && output_.size() + bytes.size() > kFlushSize) {
        Flush();
        if (closed_ || writeFailed_) {
            return;
        }
    }
    const std::size_t needed = output_.size() + bytes.size();
    if (needed > output_.capacity()) {
        // Grown by doubling, as a string would be, but not past the cap,
        // which doubling from a string's first capacity overshoots by half.
        output_.reserve(std::max(needed, std::min(2 * output_.capacity(), kFlushSize)));
    }
    output_.append(bytes);
    if (output_.size() >= kFlushSize) {
        Flush();
    }
}

void TIdIOHandler::Flush()
{
    if (beforeReplies_) {
        beforeReplies_();
    }
    if (OnFaultPath()) {
        DeferOutput(true);
        SendDue();
        return;
    }
    if (output_.empty()) {
        return;
    }
    Send(output_, true);
    output_.clear();
}

void TIdIOHandler::Send(std::string_view bytes, bool fromOutput)
{
    bool spellTold = false;
    std::size_t sent = 0;
    while (sent < bytes.size() && !closed_ && !writeFailed_) {
        const ssize_t written =
            ::send(socket_.native_handle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The peer has gone (or our own Close() from another thread).
            writeFailed_ = true;
            break;
        }
        if (WaitUntilWritable(spellTold)) {
            continue;
        }
        // The client has taken no reply for kIdleAfter: it may never. Until
        // it does, this connection reads nothing, and holds only what it has
        // yet to send.
        spellTold = true;
        if (fromOutput) {
            output_.erase(0, sent);
            output_.shrink_to_fit();
            bytes = output_;
            sent = 0;
        }
        if (onIdle_) {
            onIdle_();
        }
    }
}

bool TIdIOHandler::WaitUntilWritable(bool withoutLimit)
{
    // Whatever ends the wait (room, a reset, our own Close(), which shuts
    // the socket down), the send after it finds and tells.
    // A reset on purpose from another thread shuts the receiving direction
    // down to wake it (End); the peer's own end of sending wakes it once.
    pollfd writable{socket_.native_handle(), POLLOUT | POLLRDHUP, 0};
    const int timeout = withoutLimit ? -1 : static_cast<int>(kIdleAfter.count());
    for (;;) {
        const int ready = ::poll(&writable, 1, timeout);
        if (ready > 0 && (writable.revents & ~POLLRDHUP) == 0 && !closed_) {
            writable.events = POLLOUT;
            continue;
        }
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            // Out of memory for the wait: try again a little later, without
            // spinning.
            std::this_thread::sleep_for(kFailedWaitPause);
            return true;
        }
    }
}

bool TIdIOHandler::Streaming()
{
    if (linesOfThisRead_ > 1 || !input_.Empty()) {
        return true;
    }
    asio::error_code error;
    return socket_.available(error) > 0 && !error;
}

bool TIdIOHandler::Connected() const
{
    return !closed_ || !input_.Empty();
}

void TIdIOHandler::Close()
{
    CloseFor(TCloseCause::Local);
}

TIdIOHandler::TCloseCause TIdIOHandler::CloseCause() const
{
    std::lock_guard lock(closeLock_);
    return cause_;
}

void TIdIOHandler::CloseFor(TCloseCause cause)
{
    std::lock_guard lock(closeLock_);
    if (closed_) {
        return;
    }
    cause_ = cause;
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}
