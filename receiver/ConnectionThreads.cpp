#include "ConnectionThreads.h"

#include "ServerContext.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>

namespace {

// Stopping with connection threads still running lasts at least this long,
// as the pause between telling them to stop and looking again always has;
// the threads that end within it say so, rather than being looked for.
constexpr auto kStopPause = std::chrono::milliseconds(500);
// A wait that failed for want of memory is tried again after this, rather
// than at once.
constexpr auto kFailedWaitPause = std::chrono::milliseconds(50);

}  // namespace

struct TConnectionThreads::TThread {
    std::unique_ptr<TIdServerContext> context;
    TThreadList<TIdContext *>::Position contextsPosition;
    std::list<std::unique_ptr<TThread>>::iterator self;
    std::jthread thread;
};

TConnectionThreads::TConnectionThreads(TThreadList<TIdContext *> &contexts, TServe serve)
    : contexts_(contexts), serve_(std::move(serve))
{
}

TConnectionThreads::~TConnectionThreads() = default;

void TConnectionThreads::Start(std::unique_ptr<TIdServerContext> &context)
{
    // The record joins Contexts before its thread runs, so that stopping
    // closes a connection whose thread has not started yet as well.
    const auto contextsPosition = contexts_.Add(context.get());
    std::lock_guard lock(lock_);
    try {
        TThread &thread = *running_.emplace_back(std::make_unique<TThread>());
        thread.self = std::prev(running_.end());
        thread.contextsPosition = contextsPosition;
        thread.context = std::move(context);
        try {
            thread.thread = std::jthread([this, &thread](const std::stop_token &stop) {
                serve_(*thread.context, stop);
                Finish(thread);
            });
        } catch (...) {
            context = std::move(thread.context);
            running_.erase(thread.self);
            throw;
        }
    } catch (...) {
        contexts_.Remove(contextsPosition);
        throw;
    }
}

void TConnectionThreads::Finish(TThread &thread)
{
    contexts_.Remove(thread.contextsPosition);
    thread.context.reset();
    std::lock_guard lock(lock_);
    finished_.splice(finished_.end(), running_, thread.self);
    finishedSignal_.Signal();
}

std::size_t TConnectionThreads::RunningCount() const
{
    std::lock_guard lock(lock_);
    return running_.size();
}

void TConnectionThreads::JoinFinished()
{
    finishedSignal_.Clear();
    std::list<std::unique_ptr<TThread>> finished;
    {
        std::lock_guard lock(lock_);
        finished.swap(finished_);
    }
    // Destroying a finished thread joins it.
}

// Each thread that finishes signals; the list is looked at again after
// every signal.
void TConnectionThreads::StopAll()
{
    const auto pauseEnd = std::chrono::steady_clock::now() + kStopPause;
    bool waited = false;
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (running_.empty()) {
                break;
            }
            for (auto &thread : running_) {
                thread->thread.request_stop();
            }
        }
        waited = true;
        pollfd finished{finishedSignal_.Handle(), POLLIN, 0};
        if (::poll(&finished, 1, -1) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(kFailedWaitPause);  // out of memory: look again, without spinning
        }
        finishedSignal_.Clear();
    }
    if (waited) {
        std::this_thread::sleep_until(pauseEnd);
    }
    JoinFinished();
}
