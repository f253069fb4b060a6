#pragma once

#include "WakeUp.h"

#include <vintrel_receiver/ThreadList.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

class TIdContext;
class TIdServerContext;

// The server's connection threads: one started for each accepted connection,
// listed while it runs, and joined once it has finished. A connection's
// record is in the server's Contexts from before its thread starts until the
// thread is about to end, so that switching the server off reaches every
// connection, its thread started or not.
class TConnectionThreads {
public:
    // What a connection's thread runs: the connection, from its accept to its
    // close. What it raises ends the program, so it raises nothing.
    using TServe = std::function<void(TIdServerContext &context, const std::stop_token &stop)>;

    TConnectionThreads(TThreadList<TIdContext *> &contexts, TServe serve);
    ~TConnectionThreads();
    TConnectionThreads(const TConnectionThreads &) = delete;
    TConnectionThreads &operator=(const TConnectionThreads &) = delete;

    // Lists the record in Contexts and starts its thread. When no thread can
    // be started it raises, and the record is handed back in context, listed
    // nowhere.
    void Start(std::unique_ptr<TIdServerContext> &context);

    // Threads that have not finished yet.
    std::size_t RunningCount() const;

    // Readable once a thread has finished and can be joined, for a listener
    // to wait on.
    int FinishedHandle() const { return finishedSignal_.Handle(); }
    // Joins the threads that have finished; they have nothing left to do.
    void JoinFinished();

    // Tells every thread to stop, waits with no time limit until all have
    // finished, and joins them.
    void StopAll();

private:
    struct TThread;

    // The end of a thread, on the thread itself.
    void Finish(TThread &thread);

    TThreadList<TIdContext *> &contexts_;
    TServe serve_;
    TWakeUp finishedSignal_;
    mutable std::mutex lock_;
    std::list<std::unique_ptr<TThread>> running_;   // not yet finished
    std::list<std::unique_ptr<TThread>> finished_;  // finished, to be joined
};
