#include "SlicedDrain.h"

#include <chrono>
#include <utility>

namespace {

// A slice of a drain ends after about this long, so that the loop keeps
// answering input and painting while a flood is drained.
constexpr std::chrono::milliseconds kSliceTime{5};
// Entries run between two looks at the clock: reading it costs about as much
// as inserting a short row.
constexpr std::size_t kEntriesPerClockCheck = 16;

}  // namespace

void TSlicedDrain::RunSlice()
{
    using Clock = std::chrono::steady_clock;

    // A continuation finishes what an earlier slice took before it takes
    // anything newer.
    if (taken_ == nullptr) {
        taken_ = intake_.TakeAll();
    }

    // What has run is counted every few entries, not every one: producers
    // may read the count.
    struct TRan {
        TQueueIntake &intake;
        std::size_t entries = 0;
        std::size_t bytes = 0;
        void Uncount() { intake.Uncount(std::exchange(entries, 0), std::exchange(bytes, 0)); }
        ~TRan() { Uncount(); }
    } ran{intake_};

    // The entries' storage goes back a run of entries at a time, at least
    // as often as the count.
    TEntryArena::TFrees frees;

    const auto deadline = Clock::now() + kSliceTime;
    std::size_t run = 0;
    while (taken_ != nullptr) {
        // Out of the list before it runs: an entry that fails, or that
        // discards the queue, has still been taken exactly once.
        TQueuedEntry *entry = taken_;
        taken_ = entry->next;
        ++ran.entries;
        ran.bytes += entry->bytes;
        ++ran_;
        {
            // What the entry captured goes as soon as it has run, not at the
            // end of the drain, even when its failure leaves the drain.
            struct TReleaseOnExit {
                TQueuedEntry *entry;
                TEntryArena::TFrees &frees;
                ~TReleaseOnExit() { TQueuedEntry::Release(entry, frees); }
            } release{entry, frees};
            try {
                entry->Run();
            } catch (...) {
                ran.Uncount();
                frees.Flush();
                onError_(std::current_exception());
            }
        }
        if (++run % kEntriesPerClockCheck == 0) {
            ran.Uncount();
            frees.Flush();
            // Producers held at the backlog's mark go on as soon as it is
            // low again, beside the rest of this drain, rather than after it.
            backlog_.Fall();
            if (Clock::now() >= deadline) {
                break;
            }
        }
    }
}
