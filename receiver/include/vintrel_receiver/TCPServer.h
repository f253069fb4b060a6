#pragma once

#include <vintrel_receiver/Exceptions.h>
#include <vintrel_receiver/Faults.h>
#include <vintrel_receiver/ReadPause.h>
#include <vintrel_receiver/Reply.h>
#include <vintrel_receiver/ThreadList.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class TIdContext;
class TIdServerContext;  // the receiver's own side of a connection record

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

using TIdServerThreadEvent = std::function<void(TIdContext &AContext)>;

// How SO_REUSEADDR is set before binding. rsOSDependent switches it on where
// it still refuses a second listener on a bound port (POSIX), so that the
// port can be bound again at once while closed connections linger in
// TIME_WAIT, and leaves it off where it would not (Windows).
enum class TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

// One listening endpoint. An empty IP is the any-address of the family;
// after binding, Port holds the port the socket got. Port 0 (and a default
// port of 0) is a free port, the same for every binding that asks for one.
struct TIdSocketHandle {
    TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
    std::string IP;
    std::uint16_t Port = 0;
};

// A TCP server that gives every accepted connection a thread of its own.
// What happens on a connection is up to the derived server: DoConnect() once,
// then DoExecute() for one unit of work at a time while the connection lasts.
//
// Settings are read when the server is switched on and must not change while
// it is active.
class TIdTCPServer {
public:
    TIdTCPServer();
    virtual ~TIdTCPServer();
    TIdTCPServer(const TIdTCPServer &) = delete;
    TIdTCPServer &operator=(const TIdTCPServer &) = delete;

    std::uint16_t DefaultPort = 0;
    std::vector<TIdSocketHandle> Bindings;  // empty: IPv4 and, where there is IPv6, IPv6 any-address
    int ListenQueue = 15;                   // see SystemMaxListenQueue()
    int MaxConnections = 0;                 // 0: no limit
    TIdReuseSocket ReuseSocket = TIdReuseSocket::rsOSDependent;
    bool UseNagle = true;
    // Sent to a client that is refused: over MaxConnections, or when no
    // descriptor or thread is left to serve it.
    TIdReply MaxConnectionReply{300, {"Too many connections. Try again later."}};
    TIdReplyTexts ReplyTexts;

    // On the connection's thread: once it has been accepted, before the
    // greeting, and once it has ended, with its close reason and time set.
    // What they raise ends that connection alone.
    TIdServerThreadEvent OnConnect;
    TIdServerThreadEvent OnDisconnect;
    // On the connection's thread, once it has been quiet for a moment with
    // no line in hand (TIdIOHandler::kIdleAfter), or its replies have waited
    // as long for the client to take any of them (it reads no line until
    // they have gone), after the server has given back the connection's
    // buffers: for what the program keeps per connection thread. Once per
    // quiet spell. The server then gives back
    // the stack the thread's lines touched and, within a quarter of a
    // second, the allocator's free memory.
    TIdServerThreadEvent OnIdle;
    // On the connection's thread, before the replies it has buffered go out
    // in one write: before it waits for input, for a held read pause or for
    // nothing more (it ends), and when the buffer is full. Also when none
    // is buffered. For what the program hands on per line and keeps
    // together until then: a reply is on the wire only after this has run
    // for its line.
    TIdServerThreadEvent OnBeforeReplies;
    // On a listener thread: a line saying why clients are being turned
    // away. It must hand the line on and return, never wait for an output.
    // Unset, the line goes to standard error if that takes it at once.
    std::function<void(const std::string &line)> OnShortageReport;

    // Switching on returns once every binding listens and its listener thread
    // runs, or raises EIdCouldNotBindSocket / EIdSocketError with nothing left
    // listening. Switching off closes every connection, sending nothing, and
    // returns once every listener and connection thread has finished.
    bool Active() const { return active_; }
    void SetActive(bool value);

    // Held, no connection handles another line until it is released; see
    // TIdReadPause. Switching the server off wakes the held threads.
    TIdReadPause ReadPause;

    // The faults it makes on purpose; all off at first, switched from any
    // thread while it is active (see TIdFaults).
    TIdFaults Faults;

    // Ends the open connection with this number, or every open connection,
    // on purpose: sends nothing more, and closes or resets it (TIdEnding).
    // Any thread. Its reason is then ServerClosed or ToolReset. A
    // connection whose thread waits for a held read pause ends once that
    // is released; one whose client takes no reply ends when it takes one,
    // or at once for a close.
    void EndConnection(std::uint32_t number, TIdEnding how);
    void EndAllConnections(TIdEnding how);

    // The open connections, in the order in which they were accepted.
    TThreadList<TIdContext *> Contexts;

    // Connection threads that have not finished yet.
    std::size_t ConnectionThreadCount() const;

    // What the open connections' buffers for lines hold, as each connection's
    // thread last published it: after each line, and once it has given back
    // what an idle connection need not hold.
    std::size_t LineBufferBytes() const;

protected:
    // Runs during activation, after binding and before any connection can
    // be accepted.
    virtual void BeforeListening() {}
    virtual void DoConnect(TIdServerContext &context) = 0;
    // Handles one unit of work; false ends the connection.
    virtual bool DoExecute(TIdServerContext &context) = 0;
    // On the connection's thread, once it has been quiet for a moment: gives
    // back the buffers an idle connection need not hold.
    virtual void DoIdle(TIdServerContext & /*context*/) {}
    // On the connection's thread, before its buffered replies are written,
    // ahead of OnBeforeReplies.
    virtual void DoBeforeReplies(TIdServerContext & /*context*/) {}

    // Derived servers call this first in their destructor, while the
    // handlers that connection threads run still exist.
    void Deactivate();

private:
    class TListener;
    struct TRunState;

    void Activate();
    void AddDefaultBindings();
    void BindAll();
    void Listen(TListener &listener, const std::stop_token &stop);
    bool AcceptOne(TListener &listener);
    bool RefuseForWantOfDescriptors(TListener &listener, const std::string &what, const std::string &reason);
    void Serve(std::unique_ptr<TIdServerContext> context);
    void RunConnection(TIdServerContext &context, const std::stop_token &stop);
    void ReportDisconnect(TIdServerContext &context);

    bool active_ = false;
    std::unique_ptr<TRunState> run_;
    // Connections accepted over the server's life; numbers them from 1.
    std::atomic<std::uint32_t> accepted_{0};
};
