/*
 * Queues lines in one string under a mutex and lets a single thread write them to a descriptor.
 * Callers only append to the string; the writer copies it, writes with the mutex free, then erases
 * from the front what was written. Stopping sets a flag that both sides read: later lines are
 * dropped, while the writer goes on until the string is empty or the output has stalled too long.
 */
#include "StandardError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often a writer that waits for the output looks whether it is to stop.
constexpr int kLookAgainMs = 50;
// How often a pipe is looked at while a long line waits for it to empty.
constexpr auto kLookForRoom = 2ms;

TStandardError &ProgramOutput()
{
    // Made, with its thread, at the first use from any thread.
    static TStandardError output(STDERR_FILENO, TStandardError::kCapacity);
    return output;
}

std::string DroppedNotice(std::size_t lines)
{
    return "VintrelTest: " + std::to_string(lines) + (lines == 1 ? " message was" : " messages were") +
           " dropped: standard error was not being read.\n";
}

}  // namespace

void TStandardError::Say(std::string_view line)
{
    ProgramOutput().Put(line);
}

void TStandardError::Finish()
{
    ProgramOutput().Stop(kFinishStall);
}

std::size_t TStandardError::Dropped()
{
    return ProgramOutput().DroppedLines();
}

TStandardError::TStandardError(int fd, std::size_t capacity) : output_(fd), capacity_(capacity)
{
    writer_ = std::thread([this] { Run(); });
}

TStandardError::~TStandardError()
{
    // With no stall allowed, what the output takes at once is still written; the first write that
    // has to wait ends it.
    Stop(0ms);
}

void TStandardError::Put(std::string_view line)
{
    {
        std::lock_guard lock(mutex_);
        // The 1 is the line end. With a capacity of 65,536 and 65,000 bytes waiting, a line of 535
        // bytes just fits and one of 536 is dropped.
        if (stopping_ || pending_.size() + line.size() + 1 > capacity_) {
            ++dropped_;
            ++droppedUntold_;
            return;
        }
        if (droppedUntold_ > 0) {
            // The exchange resets the untold count, so each drop is told once, ahead of the line
            // that fits; dropped_ keeps the total.
            pending_ += DroppedNotice(std::exchange(droppedUntold_, 0));
        }
        pending_ += line;
        pending_ += '\n';
    }
    waiting_.notify_one();
}

void TStandardError::Stop(std::chrono::milliseconds stall)
{
    {
        std::lock_guard lock(mutex_);
        // Only the first call counts: its stall stands, and a destructor that runs after it has
        // nothing left to do.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        stall_ = stall;
    }
    waiting_.notify_one();
    // Joined with the mutex free, since the writer needs it to see the flag and to finish.
    if (writer_.joinable()) {
        writer_.join();
    }
}

std::size_t TStandardError::DroppedLines() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TStandardError::Run()
{
    // A reader that closed its end must not end the process.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // The mask is this thread's alone; a write to a closed pipe then fails with EPIPE instead.
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        if (pending_.empty()) {
            return;
        }
        // Taken out whole, so that what waits stays counted until written.
        std::string out = pending_;
        // Lines may be appended from here on, but the front of pending_ stays equal to out, which
        // the erase below relies on.
        lock.unlock();
        auto lastProgress = std::chrono::steady_clock::now();
        std::size_t written = 0;
        bool gone = false;
        while (written < out.size()) {
            const TDescriptorWriter::TWrite write = output_.WriteFront(std::string_view(out).substr(written));
            if (write.Result == TDescriptorWriter::TResult::Wrote) {
                written += write.Bytes;
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (write.Result == TDescriptorWriter::TResult::Failed) {
                gone = true;
                break;
            }
            bool stopping = false;
            std::chrono::milliseconds stall{};
            {
                std::lock_guard look(mutex_);
                stopping = stopping_;
                stall = stall_;
            }
            // Until a stop is asked for, a stalled output is waited for without limit. Any
            // progress starts the stall anew.
            if (stopping && std::chrono::steady_clock::now() - lastProgress >= stall) {
                gone = true;
                break;
            }
            if (write.Result == TDescriptorWriter::TResult::WaitsForEmptyPipe) {
                // A pipe that empties is not said to be writable.
                std::this_thread::sleep_for(kLookForRoom);
            } else {
                output_.WaitWritable(kLookAgainMs);
            }
        }
        lock.lock();
        // Everything waiting is given up, lines added meanwhile too. A line cut short counts, as
        // its end was not written: of "ab\ncd\n" with 4 bytes written, one is dropped.
        if (gone) {
            // Whole lines given up are counted as dropped.
            dropped_ += static_cast<std::size_t>(
                std::count(pending_.begin() + static_cast<std::ptrdiff_t>(written), pending_.end(), '\n'));
            pending_.clear();
            if (stopping_) {
                return;
            }
            continue;
        }
        pending_.erase(0, written);
    }
}
