#pragma once

#include "DeferredReplies.h"
#include "LineBuffer.h"

#include <vintrel_receiver/Faults.h>

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reading lines from and writing replies to one accepted socket, with
// blocking calls on the connection's own thread. Close() may come from any
// thread: it shuts the socket down, which wakes a read or write blocked on
// it at once; the socket itself is released by the owning thread.
class TIdIOHandler {
public:
    static constexpr std::size_t kDefaultMaxLineLength = 16384;

    enum class TReadLn { Line, Closed, MaxLineLengthExceeded };
    // What closed the connection first.
    enum class TCloseCause { Open, PeerClosed, PeerReset, LineTooLong, Local, ToolReset };

    explicit TIdIOHandler(asio::ip::tcp::socket socket, std::size_t maxLineLength = kDefaultMaxLineLength);
    ~TIdIOHandler();
    TIdIOHandler(const TIdIOHandler &) = delete;
    TIdIOHandler &operator=(const TIdIOHandler &) = delete;

    // The next line as raw bytes, without its terminator: a view into the
    // receive buffer, valid until the next ReadLn(). Closed: the peer ended
    // the stream (an unfinished last line is dropped) or the socket was
    // closed from this side and no complete line is left. A line over the
    // limit closes the connection and drops what was buffered.
    TReadLn ReadLn(std::string_view &line);
    // Reads that have brought bytes so far. The lines that one read
    // completed arrived together: a line read with the same count as the
    // one before it came at the same moment.
    std::uint64_t ReadCount() const { return reads_; }

    // Sends all of bytes in one write, after whatever waits in the output
    // buffer. A write waits for as long as the peer takes to make room, and
    // reads nothing meanwhile: a client that does not read its replies is
    // held by TCP, as a full list holds it. When the peer is gone the bytes
    // are dropped and so are all later writes, but reading goes on, so that
    // lines the peer sent before it went are still handed on.
    void Write(std::string_view bytes);

    // Puts bytes in the output buffer, to go out with the rest of it in one
    // write: the replies to the lines of one read then cost one system call,
    // not one each. The buffer goes out once it holds kFlushSize bytes (it
    // never holds more, but for a single longer reply), and before ReadLn()
    // waits for input; the owner flushes it before anything else it may
    // wait for, and before it closes the connection.
    void WriteBuffered(std::string_view bytes);
    // Writes the output buffer now, in one write.
    void Flush();

    // The client streams rather than waiting for each reply: more input waits
    // behind the line in hand (in the receive buffer or in the socket), or
    // that line came in one read with others. A stream whose next bytes are
    // late looks for a moment as if nothing waited; the read that brought
    // its last line still tells.
    bool Streaming();

    // Once ReadLn has waited this long with no byte of a line in hand, it
    // gives back the receive buffer and calls onIdle, on its own thread,
    // once per quiet spell; then it waits on. An idle connection then holds
    // nothing that depends on the lines it once sent. A write that has
    // waited this long for the peer to take any of it is a quiet spell too:
    // the output buffer shrinks to what is left to send, onIdle is called,
    // and the write waits on; the receive buffer keeps the lines not yet
    // read from it.
    static constexpr std::chrono::milliseconds kIdleAfter{200};
    void SetIdleHandler(std::function<void()> onIdle) { onIdle_ = std::move(onIdle); }
    // Called on the owning thread before the replies buffered so far go out
    // (or would, were the peer still there): at every Flush() and Write(),
    // so also before ReadLn() waits for input and before the connection
    // ends.
    void SetBeforeRepliesHandler(std::function<void()> beforeReplies) { beforeReplies_ = std::move(beforeReplies); }
    // What the receive buffer and the output buffer hold; the connection's
    // own thread.
    std::size_t BufferBytes() const
    {
        return input_.Capacity() + output_.capacity() +
               (faulted_ ? faulted_->out.capacity() + faulted_->deferred.Bytes() : 0);
    }

    // Open while the socket has not been closed or received bytes still wait.
    bool Connected() const;

    void Close();
    TCloseCause CloseCause() const;

    // The faults it makes on purpose (TIdFaults), looked at once a read
    // while none is on; repeatedReply is the reply most lines get, which a
    // fault holding replies back counts rather than keeps. The owning
    // thread, before the first write.
    void SetFaults(const TIdFaults *faults, std::string_view repeatedReply);
    // Whether a fault was on at the last read; the owning thread.
    bool FaultsOn() const { return faultsOn_; }
    // Writes the replies a fault delays as each falls due, waiting for the
    // last of them; replies held stay held. Returns at once once the
    // connection is closed.
    void FinishDeferred();
    // Ends the connection on purpose. Close: shuts the sending direction
    // down, as Close() does; Reset: ends it with a reset once its thread
    // lets the socket go. Any thread; the cause is the tool's (Local or
    // ToolReset) unless another closed it first.
    void End(TIdEnding how);
    // The owning thread, once it has finished with the connection: a
    // connection reset on purpose lets its socket go now, so that the peer
    // sees the reset at once.
    void ReleaseIfReset();

private:
    // Sends bytes in full, waiting for as long as the peer takes to make
    // room, unless the connection closes or fails first. fromOutput: they
    // are the output buffer's, which it may shrink to what is left to send.
    void Send(std::string_view bytes, bool fromOutput);
    // Waits until the socket takes more, or has something to tell; false:
    // kIdleAfter passed first (withoutLimit: it waits as long as it takes).
    bool WaitUntilWritable(bool withoutLimit);
    void CloseFor(TCloseCause cause);
    // The write path while a fault is on or replies are deferred
    // (IOHandlerFaults.cpp).
    bool HasDeferred() const { return faulted_ && !faulted_->deferred.Empty(); }
    bool OnFaultPath() const { return faultsOn_ || HasDeferred(); }
    TFaultedReplies &Faulted();
    void DeferOutput(bool holdable);
    void Defer(std::string_view bytes, bool holdable);
    void SendDue();
    void SendAsFaultsSay(std::string_view bytes);
    void SendInPieces(std::string_view bytes);
    // Before a read while a fault is on: sends what falls due, lets held
    // replies go once they are let go, and reads nothing while reading is
    // stopped; returns once the socket may be read, or is closed.
    void WaitOnFaults();
    // Waits up to timeoutMs for the socket to be readable (readable false:
    // for it to be closed); true when it is.
    bool PollSocket(bool readable, int timeoutMs);
    // Reads what has come into space, waiting for it. Nothing: the read
    // timed out, kIdleAfter after the last byte came.
    std::optional<std::size_t> Receive(std::span<char> space, asio::error_code &error);
    // No byte has come for kIdleAfter: gives back what an idle connection
    // need not hold, unless a line is begun, and waits on without a limit.
    void GoQuiet();
    // A quiet connection with no line begun: waits, without a limit and
    // without a receive buffer, until the socket has something to tell.
    void WaitForInput();
    void SetReceiveTimeout(bool on);

    static constexpr std::size_t kReadSize = 16384;
    // Beyond this, one more reply saves nothing worth holding it back for.
    // Also the output buffer's cap: the replies to one read of the shortest
    // lines ("x\n", 200 Ok each) fit in it.
    static constexpr std::size_t kFlushSize = std::size_t{64} * 1024;
    static constexpr std::chrono::milliseconds kFailedWaitPause{50};

    asio::ip::tcp::socket socket_;
    TLineBuffer input_;
    std::string output_;  // replies not yet written; keeps its capacity
    std::size_t linesOfThisRead_ = 0;
    std::uint64_t reads_ = 0;
    mutable std::mutex closeLock_;
    std::atomic<bool> closed_{false};
    bool writeFailed_ = false;
    std::function<void()> onIdle_;
    std::function<void()> beforeReplies_;
    const TIdFaults *faults_ = nullptr;
    bool faultsOn_ = false;                     // as the last read found the faults
    std::string_view repeatedReply_;            // the server's, for as long as it is active
    std::unique_ptr<TFaultedReplies> faulted_;  // once a fault has touched it
    bool quiet_ = false;                        // no byte for kIdleAfter; the read waits without a limit
    TCloseCause cause_ = TCloseCause::Open;     // under closeLock_
};
