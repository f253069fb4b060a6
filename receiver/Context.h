#pragma once

#include "IOHandler.h"

#include <stop_token>

// The record of one accepted connection, from its accept until its thread
// ends. It owns the connection's socket and buffers.
class TIdContext {
public:
    explicit TIdContext(asio::ip::tcp::socket socket) : connection_(std::move(socket)) {}

    TIdIOHandler &Connection() { return connection_; }

    // Requested when the connection's thread is told to stop.
    const std::stop_token &StopToken() const { return stop_; }
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

private:
    TIdIOHandler connection_;
    std::stop_token stop_;
};
