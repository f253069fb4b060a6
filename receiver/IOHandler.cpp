#include "IOHandler.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>

TIdIOHandler::TIdIOHandler(asio::ip::tcp::socket socket, std::size_t maxLineLength)
    : socket_(std::move(socket)), input_(maxLineLength)
{
}

TIdIOHandler::~TIdIOHandler()
{
    Close();
    asio::error_code ignored;
    socket_.close(ignored);
}

TIdIOHandler::TReadLn TIdIOHandler::ReadLn(std::string &line)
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
        if (input_.Empty() && !givenBack_) {
            WaitOrGiveBack();
        }
        asio::error_code error;
        const auto space = input_.WritableSpace(kReadSize);
        const std::size_t received = socket_.read_some(asio::buffer(space.data(), space.size()), error);
        if (error) {
            // End of stream, reset, or our own Close() from another thread,
            // which has given its cause already.
            input_.Clear();
            CloseFor(error == asio::error::eof ? TCloseCause::PeerClosed : TCloseCause::PeerReset);
            return TReadLn::Closed;
        }
        input_.Commit(received);
        linesOfThisRead_ = 0;
        givenBack_ = false;
    }
}

void TIdIOHandler::WaitOrGiveBack()
{
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    // Input, the end of the stream or a close from this side all end the
    // wait; so does a signal, and the read then sees which.
    if (::poll(&readable, 1, static_cast<int>(kIdleAfter.count())) != 0) {
        return;
    }
    givenBack_ = true;
    input_.GiveBack();
    // Empty here: it went out before the wait.
    std::string().swap(output_);
    if (onIdle_) {
        onIdle_();
    }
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
