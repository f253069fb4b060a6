#include "IOHandler.h"

#include <asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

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
            CloseFor(error == asio::error::eof ? TCloseCause::PeerClosed : TCloseCause::PeerReset);
            return TReadLn::Closed;
        }
        input_.Commit(*received);
        ++reads_;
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
    if (!output_.empty()) {
        output_.append(bytes);
        Flush();
        return;
    }
    if (beforeReplies_) {
        beforeReplies_();
    }
    WriteNow(bytes);
}

void TIdIOHandler::WriteBuffered(std::string_view bytes)
{
    if (closed_ || writeFailed_) {
        return;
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
    if (output_.empty()) {
        return;
    }
    WriteNow(output_);
    output_.clear();
}

void TIdIOHandler::WriteNow(std::string_view bytes)
{
    if (closed_ || writeFailed_) {
        return;
    }
    asio::error_code error;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
    if (error) {
        writeFailed_ = true;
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
