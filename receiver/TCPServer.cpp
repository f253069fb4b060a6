// The server's life: switched on (binding, then listening), each listener's
// wait, each connection's run from its accept to why it ended, and switched
// off. Accepting and refusing clients, keeping house and binding are each in
// a file of their own.
#include <vintrel_receiver/TCPServer.h>

#include "Binding.h"
#include "FreeMemory.h"
#include "ServerContext.h"
#include "ServerRunState.h"
#include "ThreadPriority.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include <poll.h>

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
        BindAll();
        BeforeListening();
        for (auto &listener : run_->listeners) {
            asio::error_code error;
            listener->acceptor.listen(ListenQueue, error);
            if (error) {
                ThrowSocketError(error);
            }
            TListener *self = listener.get();
            // The first listener also keeps house.
            self->keepsHouse = self == run_->listeners.front().get();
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

// Every binding is bound before any listens, so that a port taken on one
// family fails the whole activation before a client is accepted. A free port
// (port 0) is one port for every binding: the later ones ask for the port
// the first got. Should another program hold it on one of them, they all
// take another free port, a few times over.
void TIdTCPServer::BindAll()
{
    constexpr int kFreePortTries = 8;
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < Bindings.size(); ++i) {
        if (Bindings[i].Port == 0 && DefaultPort == 0) {
            free.push_back(i);
        }
    }
    for (int attempt = 1;; ++attempt) {
        std::uint16_t shared = 0;
        try {
            for (std::size_t i = 0; i < Bindings.size(); ++i) {
                TIdSocketHandle &binding = Bindings[i];
                const bool takesFree = std::find(free.begin(), free.end(), i) != free.end();
                if (takesFree) {
                    binding.Port = shared;
                }
                auto listener = std::make_unique<TListener>(run_->io);
                asio::ip::tcp::acceptor &acceptor = listener->acceptor;
                run_->listeners.push_back(std::move(listener));

                BindListeningSocket(acceptor, binding, DefaultPort, ReuseAddress(ReuseSocket));
                acceptor.non_blocking(true);
                if (takesFree && shared == 0) {
                    shared = binding.Port;
                }
            }
            return;
        } catch (const EIdCouldNotBindSocket &) {
            if (shared == 0 || attempt == kFreePortTries) {
                throw;
            }
            run_->listeners.clear();
            for (const std::size_t i : free) {
                Bindings[i].Port = 0;
            }
        }
    }
}

// One wait of a listener: for a client or for the stop, and the first
// listener for what its housekeeping waits on too; then every client that
// waits is taken.
void TIdTCPServer::Listen(TListener &listener, const std::stop_token &stop)
{
    constexpr std::size_t kOwn = 2;
    std::array<pollfd, kOwn + THousekeeping::kWaits> waiting{
        {{listener.acceptor.native_handle(), POLLIN, 0}, {run_->stop.Handle(), POLLIN, 0}}};
    const auto housekeeping = std::span(waiting).subspan<kOwn, THousekeeping::kWaits>();
    if (listener.keepsHouse) {
        run_->housekeeping.PrepareWaits(housekeeping);
    }
    const nfds_t count = listener.keepsHouse ? waiting.size() : kOwn;
    const int timeout = listener.keepsHouse ? run_->housekeeping.Timeout() : -1;
    if (::poll(waiting.data(), count, timeout) < 0) {
        if (errno != EINTR) {
            std::this_thread::sleep_for(kFailedAcceptPause);  // out of memory: try again, without spinning
        }
        return;
    }
    if (listener.keepsHouse) {
        run_->housekeeping.Run(housekeeping);
    }
    if (waiting[0].revents == 0) {
        return;
    }
    // Everything that waits in the queue now, before polling again: a burst
    // of connects then costs one wake-up, not one each.
    while (!stop.stop_requested() && AcceptOne(listener)) {
    }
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
        run_->housekeeping.MemoryFreed();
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
    case TIdIOHandler::TCloseCause::ToolReset:
        reason = TIdCloseReason::ToolReset;
        connection.ReleaseIfReset();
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

void TIdTCPServer::EndConnection(std::uint32_t number, TIdEnding how)
{
    Contexts.ForEach([number, how](TIdContext *context) {
        if (context->Number() == number) {
            TIdServerContext::Of(*context).Connection().End(how);
        }
    });
}

void TIdTCPServer::EndAllConnections(TIdEnding how)
{
    Contexts.ForEach([how](TIdContext *context) { TIdServerContext::Of(*context).Connection().End(how); });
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
