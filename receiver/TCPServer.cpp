#include <vintrel_receiver/TCPServer.h>

#include "ConnectionThreads.h"
#include "DescriptorReserve.h"
#include "FreeMemory.h"
#include "ServerContext.h"
#include "ShortageReport.h"
#include "ThreadPriority.h"
#include "WakeUp.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// After an accept that failed for want of resources (memory, or descriptors
// with none in reserve), the connection stays in the backlog; wait a little
// before trying again rather than spin.
constexpr auto kFailedAcceptPause = std::chrono::milliseconds(50);
// The allocator's free memory is given back at most this often: giving it
// back walks every arena, and a thousand connections going quiet one after
// another need it once, not a thousand times.
constexpr auto kHeapReturnSpacing = std::chrono::milliseconds(250);

bool SystemSupportsIPv6(asio::io_context &io)
{
    asio::ip::tcp::socket probe(io);
    asio::error_code error;
    probe.open(asio::ip::tcp::v6(), error);
    return !error;
}

bool ReuseAddress(TIdReuseSocket reuse)
{
    switch (reuse) {
    case TIdReuseSocket::rsTrue:
        return true;
    case TIdReuseSocket::rsFalse:
        return false;
    case TIdReuseSocket::rsOSDependent:
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }
    return false;
}

void ThrowSocketError(const asio::error_code &error)
{
    throw EIdSocketError(error.value(), error.message());
}

// Opens, configures and binds the socket of one binding, and records the
// port it got. A refused bind is always "address in use" to the caller.
void BindListeningSocket(asio::ip::tcp::acceptor &acceptor,
                         TIdSocketHandle &binding,
                         std::uint16_t defaultPort,
                         bool reuseAddress)
{
    const bool v6 = binding.IPVersion == TIdIPVersion::Id_IPv6;
    asio::error_code error;
    asio::ip::address address =
        v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
    if (!binding.IP.empty()) {
        address = asio::ip::make_address(binding.IP, error);
        if (error) {
            ThrowSocketError(error);
        }
    }
    acceptor.open(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
    if (error) {
        ThrowSocketError(error);
    }
    if (v6) {
        acceptor.set_option(asio::ip::v6_only(true), error);
        if (error) {
            ThrowSocketError(error);
        }
    }
    acceptor.set_option(asio::socket_base::reuse_address(reuseAddress), error);
    if (error) {
        ThrowSocketError(error);
    }
    const std::uint16_t port = binding.Port != 0 ? binding.Port : defaultPort;
    acceptor.bind({address, port}, error);
    if (error) {
        throw EIdCouldNotBindSocket(port);
    }
    binding.Port = acceptor.local_endpoint().port();
}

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

class TIdTCPServer::TListener {
public:
    explicit TListener(asio::io_context &io) : acceptor(io) {}

    asio::ip::tcp::acceptor acceptor;
    bool joinsFinishedThreads = false;
    std::jthread thread;
};

struct TIdTCPServer::TRunState {
    TRunState(const TShortageReport::Sink &reportShortage,
              TThreadList<TIdContext *> &contexts,
              TConnectionThreads::TServe serve)
        : shortages(reportShortage), threads(contexts, std::move(serve))
    {
    }

    asio::io_context io;
    // Listeners block until a connection or this arrives: idle, they never
    // wake.
    TWakeUp stop;
    // A connection has gone quiet and given back its buffers, or one has
    // ended: the allocator holds memory nobody uses.
    TWakeUp memoryFreed;
    // The first listener's own: when the allocator's free memory was last
    // given back, and whether more has been freed since.
    std::chrono::steady_clock::time_point heapReturnedAt{};
    bool heapReturnDue = false;
    std::mutex reserveLock;
    TDescriptorReserve reserve;
    TShortageReport shortages;
    std::vector<std::unique_ptr<TListener>> listeners;
    TConnectionThreads threads;
};

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer()
{
    Deactivate();
}

void TIdTCPServer::SetActive(bool value)
{
    if (value == active_) {
        return;
    }
    if (value) {
        Activate();
    } else {
        Deactivate();
    }
}

std::size_t TIdTCPServer::LineBufferBytes() const
{
    std::size_t bytes = 0;
    Contexts.ForEach(
        [&bytes](const TIdContext *context) { bytes += TIdServerContext::Of(*context).LineBufferBytes(); });
    return bytes;
}

std::size_t TIdTCPServer::ConnectionThreadCount() const
{
    if (!run_) {
        return 0;
    }
    return run_->threads.RunningCount();
}

void TIdTCPServer::AddDefaultBindings()
{
    Bindings.push_back({TIdIPVersion::Id_IPv4, "", DefaultPort});
    asio::io_context io;
    if (SystemSupportsIPv6(io)) {
        Bindings.push_back({TIdIPVersion::Id_IPv6, "", DefaultPort});
    }
}

void TIdTCPServer::Activate()
{
    ShareFewArenas();
    if (Bindings.empty()) {
        AddDefaultBindings();
    }
    run_ = std::make_unique<TRunState>(
        OnShortageReport, Contexts, [this](TIdServerContext &context, const std::stop_token &stop) {
            RunConnection(context, stop);
        });
    try {
        // Every binding is bound before any listens, so that a port taken on
        // one family fails the whole activation before a client is accepted.
        for (TIdSocketHandle &binding : Bindings) {
            auto listener = std::make_unique<TListener>(run_->io);
            asio::ip::tcp::acceptor &acceptor = listener->acceptor;
            run_->listeners.push_back(std::move(listener));

            BindListeningSocket(acceptor, binding, DefaultPort, ReuseAddress(ReuseSocket));
            acceptor.non_blocking(true);
        }
        BeforeListening();
        for (auto &listener : run_->listeners) {
            asio::error_code error;
            listener->acceptor.listen(ListenQueue, error);
            if (error) {
                ThrowSocketError(error);
            }
            TListener *self = listener.get();
            // The first listener also joins finished connection threads.
            self->joinsFinishedThreads = self == run_->listeners.front().get();
            listener->thread = std::jthread([this, self](const std::stop_token &stop) {
                RaiseListenerPriority();
                while (!stop.stop_requested()) {
                    Listen(*self, stop);
                }
            });
        }
    } catch (...) {
        Deactivate();
        throw;
    }
    active_ = true;
}

void TIdTCPServer::Listen(TListener &listener, const std::stop_token &stop)
{
    std::array<pollfd, 4> waiting{{{listener.acceptor.native_handle(), POLLIN, 0},
                                   {run_->stop.Handle(), POLLIN, 0},
                                   {run_->threads.FinishedHandle(), POLLIN, 0},
                                   {run_->memoryFreed.Handle(), POLLIN, 0}}};
    const nfds_t count = listener.joinsFinishedThreads ? 4 : 2;
    const int timeout = listener.joinsFinishedThreads ? HeapReturnTimeout() : -1;
    if (::poll(waiting.data(), count, timeout) < 0) {
        if (errno != EINTR) {
            std::this_thread::sleep_for(kFailedAcceptPause);  // out of memory: try again, without spinning
        }
        return;
    }
    if (listener.joinsFinishedThreads) {
        if (waiting[2].revents != 0) {
            run_->threads.JoinFinished();
            run_->heapReturnDue = true;
        }
        if (waiting[3].revents != 0) {
            run_->memoryFreed.Clear();
            run_->heapReturnDue = true;
        }
        ReturnFreeHeapWhenDue();
    }
    if (waiting[0].revents == 0) {
        return;
    }
    // Everything that waits in the queue now, before polling again: a burst
    // of connects then costs one wake-up, not one each.
    while (!stop.stop_requested() && AcceptOne(listener)) {
    }
}

// The first listener's wait for its next event: none while nothing has been
// freed since the heap was last given back, else until it may be again.
int TIdTCPServer::HeapReturnTimeout() const
{
    if (!run_->heapReturnDue) {
        return -1;
    }
    const auto left = run_->heapReturnedAt + kHeapReturnSpacing - std::chrono::steady_clock::now();
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

// The connections' freed buffers go back to the system from here, on a
// thread that serves no client, after they have gone quiet or ended.
void TIdTCPServer::ReturnFreeHeapWhenDue()
{
    if (!run_->heapReturnDue) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < run_->heapReturnedAt + kHeapReturnSpacing) {
        return;
    }
    GiveBackFreeHeap();
    run_->heapReturnDue = false;
    run_->heapReturnedAt = std::chrono::steady_clock::now();
}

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
        if (MaxConnections > 0 && Contexts.Count() >= static_cast<std::size_t>(MaxConnections)) {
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

void TIdTCPServer::RunConnection(TIdServerContext &context, const std::stop_token &stop)
{
    LowerConnectionPriority();
    context.SetStopToken(stop);
    context.Connection().SetIdleHandler([this, &context] {
        DoIdle(context);
        if (OnIdle) {
            OnIdle(context);
        }
        // What the line's handling touched of the stack, and of the heap,
        // is not held while the connection waits.
        GiveBackUnusedStack();
        run_->memoryFreed.Signal();
    });
    context.Connection().SetBeforeRepliesHandler([this, &context] {
        DoBeforeReplies(context);
        if (OnBeforeReplies) {
            OnBeforeReplies(context);
        }
    });
    try {
        if (OnConnect) {
            OnConnect(context);
        }
        if (context.Connection().Connected()) {
            DoConnect(context);
        }
        while (context.Connection().Connected() && !stop.stop_requested()) {
            if (!DoExecute(context)) {
                break;
            }
        }
    } catch (...) {
        // Whatever ends a connection ends it quietly; others go on.
    }
    ReportDisconnect(context);
}

// Whatever closed the connection first gives the reason; a connection the
// server leaves for any other cause, it closes itself.
void TIdTCPServer::ReportDisconnect(TIdServerContext &context)
{
    TIdIOHandler &connection = context.Connection();
    // The replies still buffered go before the connection does, unless it
    // was closed from this side already (then nothing more is sent).
    connection.Flush();
    connection.Close();
    TIdCloseReason reason = TIdCloseReason::ServerClosed;
    switch (connection.CloseCause()) {
    case TIdIOHandler::TCloseCause::PeerClosed:
        reason = TIdCloseReason::ClientClosed;
        break;
    case TIdIOHandler::TCloseCause::PeerReset:
        reason = TIdCloseReason::Reset;
        break;
    case TIdIOHandler::TCloseCause::LineTooLong:
        reason = TIdCloseReason::LineTooLong;
        break;
    case TIdIOHandler::TCloseCause::Open:
    case TIdIOHandler::TCloseCause::Local:
        break;
    }
    context.SetClosed(reason, TIdServerContext::TClock::now());
    if (!OnDisconnect) {
        return;
    }
    try {
        OnDisconnect(context);
    } catch (...) {
        // The connection has ended either way.
    }
}

void TIdTCPServer::Deactivate()
{
    active_ = false;
    if (!run_) {
        return;
    }
    for (auto &listener : run_->listeners) {
        listener->thread.request_stop();
    }
    run_->stop.Signal();
    for (auto &listener : run_->listeners) {
        if (listener->thread.joinable()) {
            listener->thread.join();
        }
        asio::error_code ignored;
        listener->acceptor.close(ignored);
    }
    run_->listeners.clear();

    Contexts.ForEach([](TIdContext *context) { TIdServerContext::Of(*context).Connection().Close(); });

    run_->threads.StopAll();
    run_->shortages.Flush();
    run_.reset();
}
