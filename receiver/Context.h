#pragma once

#include "Command.h"
#include "IOHandler.h"
#include "ReadPause.h"

#include <atomic>
#include <chrono>
#include <cstdint>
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
    TIdReadPause::TShare PauseShare;                    // lines handled while streams were held
};

// Why a connection ended, as its record tells once it has.
enum class TIdCloseReason { ClientClosed, Reset, LineTooLong, ServerClosed };

// The record of one accepted connection, from its accept until its thread
// ends. It owns the connection's socket and buffers.
class TIdContext {
public:
    using TClock = std::chrono::system_clock;

    // number: the connection's place in the order of accepts, from 1.
    explicit TIdContext(asio::ip::tcp::socket socket, std::uint32_t number = 0);

    TIdIOHandler &Connection() { return connection_; }

    // What is known of the connection from its accept on; any thread.
    std::uint32_t Number() const { return number_; }
    const std::string &PeerIP() const { return peerIP_; }
    std::uint16_t PeerPort() const { return peerPort_; }
    bool PeerIsIPv6() const { return peerIPv6_; }
    TClock::time_point OpenedAt() const { return openedAt_; }

    // When the line being handled was read; the connection's own thread.
    TClock::time_point LineArrivedAt() const { return lineArrivedAt_; }
    void SetLineArrivedAt(TClock::time_point at) { lineArrivedAt_ = at; }

    // Once the connection has ended: why, and when.
    TIdCloseReason CloseReason() const { return closeReason_; }
    TClock::time_point ClosedAt() const { return closedAt_; }
    void SetClosed(TIdCloseReason reason, TClock::time_point at)
    {
        closeReason_ = reason;
        closedAt_ = at;
    }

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
    TIdContext(const asio::ip::tcp::endpoint &peer, asio::ip::tcp::socket &&socket, std::uint32_t number);

    TIdIOHandler connection_;
    std::uint32_t number_;
    std::string peerIP_;
    std::uint16_t peerPort_ = 0;
    bool peerIPv6_ = false;
    TClock::time_point openedAt_;
    TClock::time_point lineArrivedAt_;
    TIdCloseReason closeReason_ = TIdCloseReason::ServerClosed;
    TClock::time_point closedAt_;
    std::stop_token stop_;
    TIdLineWorkspace workspace_;
    std::atomic<std::size_t> lineBufferBytes_{0};
};
