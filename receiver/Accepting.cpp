// Taking connections from the listen queue, and turning clients away when
// there is no room for them: over MaxConnections, or with no descriptor or
// thread left to serve them. A client turned away is told so, never closed
// without a word.
#include <vintrel_receiver/TCPServer.h>

#include "DescriptorReserve.h"
#include "ServerContext.h"
#include "ServerRunState.h"

#include <array>
#include <cerrno>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tells a client it cannot be served and closes it. The reply is short
// enough for any fresh socket's buffer, so the write does not wait; what the
// client already sent is read away first, so that the close is an orderly
// end and not a reset that could overtake the reply.
void RefuseClient(int fd, const std::string &reply)
{
    [[maybe_unused]] const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    std::array<char, 4096> discard{};
    for (int reads = 0; reads < 16 && ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT) > 0; ++reads) {
    }
    ::close(fd);
}

}  // namespace

// Takes one connection from the queue; false when there is none left to take
// for now.
bool TIdTCPServer::AcceptOne(TListener &listener)
{
    asio::error_code error;
    asio::ip::tcp::socket socket(run_->io);
    listener.acceptor.accept(socket, error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        return false;
    }
    if (error == asio::error::connection_aborted) {
        return true;  // that client has gone already; others may wait
    }
    if (error == asio::error::no_descriptors) {
        return RefuseForWantOfDescriptors(listener, "file descriptors", "accept: " + error.message());
    }
    if (error.value() == ENFILE && error.category() == asio::system_category()) {
        return RefuseForWantOfDescriptors(listener, "file descriptors of the system", "accept: " + error.message());
    }
    if (error) {
        if (error == asio::error::no_buffer_space || error == asio::error::no_memory) {
            run_->shortages.RanOut("memory", "accept: " + error.message(), false);
        }
        std::this_thread::sleep_for(kFailedAcceptPause);
        return false;
    }
    try {
        if (!UseNagle) {
            socket.set_option(asio::ip::tcp::no_delay(true), error);
        }
        if (Faults.RefuseClients() ||
            (MaxConnections > 0 && Contexts.Count() >= static_cast<std::size_t>(MaxConnections))) {
            RefuseClient(socket.release(), FormattedReply(MaxConnectionReply, ReplyTexts));
            return true;
        }
        if (!TDescriptorReserve::LeavesHeadroom(socket.native_handle())) {
            RefuseClient(socket.release(), FormattedReply(MaxConnectionReply, ReplyTexts));
            run_->shortages.RanOut("file descriptors",
                                   "accept: the last " + std::to_string(TDescriptorReserve::kHeadroom) +
                                       " are kept for the program's own files",
                                   true);
            return true;
        }
        Serve(std::make_unique<TIdServerContext>(std::move(socket), ++accepted_));
    } catch (...) {
        // A failure to take one connection ends that connection only.
    }
    return true;
}

// accept() has failed for want of a descriptor. The client waiting at the head
// of the queue gets the reserve's, is told to try again later and closed.
bool TIdTCPServer::RefuseForWantOfDescriptors(TListener &listener, const std::string &what, const std::string &reason)
{
    int client = -1;
    bool nobodyWaiting = false;
    bool held = false;
    {
        std::lock_guard lock(run_->reserveLock);
        if (run_->reserve.Held()) {
            run_->reserve.Release();
            client = ::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                RefuseClient(client, FormattedReply(MaxConnectionReply, ReplyTexts));
            } else {
                nobodyWaiting = errno == EAGAIN || errno == EWOULDBLOCK;
            }
        }
        held = run_->reserve.Retake();
    }
    if (client >= 0) {
        run_->shortages.RanOut(what, reason, true);
        return true;
    }
    // accept() fails for want of a descriptor before it looks at the queue,
    // so the queue may well be empty: then there is nobody to refuse, and
    // the listener goes back to waiting for a client rather than spinning
    // until a descriptor frees up.
    if (nobodyWaiting && held) {
        return false;
    }
    run_->shortages.RanOut(what, reason, false);
    if (!held) {
        // Nothing in reserve: the client waits in the queue until a
        // descriptor frees up.
        std::this_thread::sleep_for(kFailedAcceptPause);
    }
    return false;
}

void TIdTCPServer::Serve(std::unique_ptr<TIdServerContext> context)
{
    try {
        run_->threads.Start(context);
    } catch (const std::exception &failure) {
        // No thread for it (too many, or no memory for its stack): the client
        // is told to come back rather than closed without a word.
        context->Connection().Write(FormattedReply(MaxConnectionReply, ReplyTexts));
        context->Connection().Close();
        run_->shortages.RanOut("threads", std::string("thread: ") + failure.what(), true);
        return;
    }
    run_->shortages.Served();
}
