#pragma once

#include "Command.h"
#include "IOHandler.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// What the line loop keeps from one line to the next on one connection:
// buffers that have grown to the longest line seen, and the command records,
// so that a line costs no heap allocation once they have.
struct TIdLineWorkspace {
    std::string Bytes;                                  // the line as read, without its terminator
    std::string Text;                                   // the line decoded, then as the before-command hook left it
    std::vector<std::unique_ptr<TIdCommand>> Commands;  // by command handler, made on first use
    std::string Wire;                                   // a reply that is not the handler's normal one
};

// The record of one accepted connection, from its accept until its thread
// ends. It owns the connection's socket and buffers.
class TIdContext {
public:
    explicit TIdContext(asio::ip::tcp::socket socket) : connection_(std::move(socket)) {}

    TIdIOHandler &Connection() { return connection_; }

    // Requested when the connection's thread is told to stop.
    const std::stop_token &StopToken() const { return stop_; }
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

    // Used by the connection's own thread alone.
    TIdLineWorkspace &LineWorkspace() { return workspace_; }

private:
    TIdIOHandler connection_;
    std::stop_token stop_;
    TIdLineWorkspace workspace_;
};
