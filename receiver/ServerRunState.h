#pragma once

#include "ConnectionThreads.h"
#include "DescriptorReserve.h"
#include "Housekeeping.h"
#include "ShortageReport.h"
#include "WakeUp.h"

#include <vintrel_receiver/TCPServer.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What a switched-on server runs on: its listeners and connection threads,
// and what they share. Made when it is switched on, gone when it is off.

// After an accept or a wait that failed for want of resources (memory, or
// descriptors with none in reserve), the connection stays in the backlog;
// wait a little before trying again rather than spin.
inline constexpr auto kFailedAcceptPause = std::chrono::milliseconds(50);

class TIdTCPServer::TListener {
public:
    explicit TListener(asio::io_context &io) : acceptor(io) {}

    asio::ip::tcp::acceptor acceptor;
    // The first listener's: it also keeps house (THousekeeping).
    bool keepsHouse = false;
    std::jthread thread;
};

struct TIdTCPServer::TRunState {
    TRunState(const TShortageReport::Sink &reportShortage,
              TThreadList<TIdContext *> &contexts,
              TConnectionThreads::TServe serve)
        : shortages(reportShortage), threads(contexts, std::move(serve)), housekeeping(threads)
    {
    }

    asio::io_context io;
    // Listeners block until a connection or this arrives: idle, they never
    // wake.
    TWakeUp stop;
    std::mutex reserveLock;
    TDescriptorReserve reserve;
    TShortageReport shortages;
    std::vector<std::unique_ptr<TListener>> listeners;
    TConnectionThreads threads;
    THousekeeping housekeeping;
};
