#pragma once

#include "IOHandler.h"

// The record of one accepted connection, from its accept until its thread
// ends. It owns the connection's socket and buffers.
class TIdContext {
public:
    explicit TIdContext(asio::ip::tcp::socket socket) : connection_(std::move(socket)) {}

    TIdIOHandler &Connection() { return connection_; }

private:
    TIdIOHandler connection_;
};
