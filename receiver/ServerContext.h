#pragma once

#include "IOHandler.h"

#include <vintrel_receiver/Command.h>
#include <vintrel_receiver/Context.h>
#include <vintrel_receiver/ReadPause.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// What the line loop keeps from one line to the next on one connection:
// buffers that have grown to the longest line seen, and the command records,
// so that a line costs no heap allocation once they have.
struct TIdLineWorkspace {
    std::string Text;                                   // the line decoded, then as the before-command hook left it
    std::vector<std::unique_ptr<TIdCommand>> Commands;  // by command handler, made on first use
    std::string Wire;                                   // a reply that is not the handler's normal one
    TIdReadPause::TShare PauseShare;                    // lines handled while streams were held
    // When the last read that brought lines came, and its number
    // (TIdIOHandler::ReadCount): the clock is read once a read, not once a
    // line.
    std::uint64_t TimedRead = 0;
    TIdContext::TClock::time_point ReadArrivedAt;
    std::uint64_t LinesWhileFaulty = 0;  // lines handled while a fault was on
};

// A connection record as the server keeps it: the facts its handlers see
// (TIdContext), and the connection's socket and buffers, which it owns.
// Every TIdContext the server hands out is one of these.
class TIdServerContext final : public TIdContext {
public:
    // number: the connection's place in the order of accepts, from 1.
    explicit TIdServerContext(asio::ip::tcp::socket socket, std::uint32_t number = 0);

    // The record behind a context the server handed out.
    static TIdServerContext &Of(TIdContext &context) { return static_cast<TIdServerContext &>(context); }
    static const TIdServerContext &Of(const TIdContext &context)
    {
        return static_cast<const TIdServerContext &>(context);
    }

    TIdIOHandler &Connection() { return connection_; }

    using TIdContext::SetClosed;
    using TIdContext::SetLineArrivedAt;

    // Requested when the connection's thread is told to stop.
    const std::stop_token &StopToken() const { return stop_; }
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

    // Used by the connection's own thread alone.
    TIdLineWorkspace &LineWorkspace() { return workspace_; }

    // The bytes its buffers for lines held when its thread last looked;
    // any thread.
    std::size_t LineBufferBytes() const { return lineBufferBytes_.load(std::memory_order_relaxed); }
    void SetLineBufferBytes(std::size_t bytes) { lineBufferBytes_.store(bytes, std::memory_order_relaxed); }

private:
    TIdServerContext(const asio::ip::tcp::endpoint &peer, asio::ip::tcp::socket &&socket, std::uint32_t number);

    TIdIOHandler connection_;
    std::stop_token stop_;
    TIdLineWorkspace workspace_;
    std::atomic<std::size_t> lineBufferBytes_{0};
};
