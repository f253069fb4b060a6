#pragma once

#include "BacklogGauge.h"
#include "Intake.h"
#include "QueuedEntry.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <utility>

// The main thread's drain of the queue: it runs the entries that were
// pending when it began, oldest first, a slice of a few milliseconds at a
// time, so that the loop keeps answering input and painting while a flood
// is drained. A slice that runs out of time keeps the rest in front of
// anything queued since, for the next.
//
// Main thread only.
class TSlicedDrain {
public:
    using TErrorHandler = std::function<void(std::exception_ptr)>;

    // onError receives an entry's failure and may run a nested event loop.
    TSlicedDrain(TQueueIntake &intake, TBacklogGauge &backlog, const TErrorHandler &onError)
        : intake_(intake), backlog_(backlog), onError_(onError)
    {
    }

    // Starts a drain, unless one is running: an entry's failure handler may
    // run a nested event loop, and a drain started there must not run
    // entries out of turn.
    bool Begin()
    {
        if (running_) {
            return false;
        }
        running_ = true;
        ran_ = 0;
        return true;
    }
    bool Running() const { return running_; }
    // Runs entries until none is left or the slice's time is up. A failure
    // of onError leaves it, with the rest still taken.
    void RunSlice();
    // Ends the drain; the entries it ran.
    std::size_t End()
    {
        running_ = false;
        return ran_;
    }

    // Entries taken out and not yet run.
    bool LeftSome() const { return taken_ != nullptr; }
    // Takes the entries taken out and not yet run, to drop them; a drain on
    // the stack then finds nothing more to run.
    TQueuedEntry *TakeLeft() { return std::exchange(taken_, nullptr); }

private:
    TQueueIntake &intake_;
    TBacklogGauge &backlog_;
    const TErrorHandler &onError_;

    // The entries the running drain took out, oldest first.
    TQueuedEntry *taken_ = nullptr;
    bool running_ = false;
    // Entries the running drain has run so far.
    std::size_t ran_ = 0;
};
