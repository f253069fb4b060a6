#pragma once

#include "BacklogGauge.h"
#include "QueuedEntry.h"

#include <atomic>
#include <cstddef>
#include <utility>

// The queue's intake: producers push batches of entries without a lock, the
// newest batch first, and the main thread takes them all at once. A producer
// that the system puts aside at any point holds up nobody, where a lock held
// by one thread among hundreds of busy ones would keep every other producer,
// and so every client's reply, waiting for as long as that thread waits for
// a processor.
//
// Beside the list, the counts of what was ever queued and what has run, from
// which anyone reckons the backlog without a lock.
class TQueueIntake {
public:
    // What a push saw: the totals queued with its own entries counted, and
    // what had run as some producer last read it before.
    struct TPushed {
        std::size_t queuedEntries = 0;
        std::size_t queuedBytes = 0;
        std::size_t ranEntriesSeen = 0;
        std::size_t ranBytesSeen = 0;

        // The backlog reckoned from what was seen to have run: never less
        // than the true one.
        TBacklog Seen() const { return {Since(queuedEntries, ranEntriesSeen), Since(queuedBytes, ranBytesSeen)}; }
    };

    // Any thread: pushes the batch from oldest on to newest, entries of them
    // holding bytes, as one.
    TPushed Push(TQueuedEntry *oldest, TQueuedEntry *newest, std::size_t entries, std::size_t bytes)
    {
        TPushed pushed;
        // Read before these entries are counted, so that the backlog
        // reckoned from them is never less than the true one when it is.
        pushed.ranEntriesSeen = ranEntriesSeen_.load(std::memory_order_relaxed);
        pushed.ranBytesSeen = ranBytesSeen_.load(std::memory_order_relaxed);
        pushed.queuedEntries = queuedEntries_.fetch_add(entries) + entries;
        pushed.queuedBytes = queuedBytes_.fetch_add(bytes) + bytes;
        oldest->batchNewest = newest;
        newest->next = incoming_.load(std::memory_order_relaxed);
        while (!incoming_.compare_exchange_weak(newest->next, oldest)) {
        }
        return pushed;
    }

    // Main thread: takes every batch pushed so far, oldest first, linked by
    // next.
    TQueuedEntry *TakeAll();
    // Main thread: takes every entry pushed so far, in no order, linked by
    // next; for dropping them.
    TQueuedEntry *TakeAllUnordered() { return incoming_.exchange(nullptr); }
    // Main thread: whether anything was pushed since the last take.
    bool AnyIncoming() const { return incoming_.load() != nullptr; }

    // Main thread: counts entries as run or dropped. Only the main thread
    // writes these, so a plain store does; it is sequentially consistent for
    // the backlog marks' sake (see Push).
    void Uncount(std::size_t entries, std::size_t bytes)
    {
        ranEntries_.store(ranEntries_.load(std::memory_order_relaxed) + entries);
        ranBytes_.store(ranBytes_.load(std::memory_order_relaxed) + bytes);
    }

    // Any thread: the backlog now, queued and not yet run. What has run is
    // read first, so that every entry it counts is in the count of what was
    // queued.
    TBacklog Backlog() const
    {
        const std::pair<std::size_t, std::size_t> ran = Ran();
        return {queuedEntries_.load() - ran.first, queuedBytes_.load() - ran.second};
    }

    // Producers, once the backlog reckoned from what they saw run reaches a
    // mark: the backlog of pushed reckoned from what has run now, which
    // later producers then start from.
    TBacklog SeeRan(const TPushed &pushed);
    // The same, for the bytes alone.
    std::size_t SeeRanBytes(const TPushed &pushed);

    static std::size_t Since(std::size_t total, std::size_t part) { return total > part ? total - part : 0; }

private:
    // Apart, the counts that different threads write do not share a line.
    static constexpr std::size_t kCacheLine = 64;

    // Entries and bytes run or dropped so far.
    std::pair<std::size_t, std::size_t> Ran() const { return {ranEntries_.load(), ranBytes_.load()}; }

    // What producers write per entry shares a cache line with the head they
    // push onto anyway; what the main thread writes per drain has lines of
    // its own, so that neither pulls the other's line across per entry.
    alignas(kCacheLine) std::atomic<TQueuedEntry *> incoming_{nullptr};
    // Entries and bytes ever queued, counted before the push, so that a
    // snapshot may count an entry on its way in, but never misses one that
    // is in.
    std::atomic<std::size_t> queuedEntries_{0};
    std::atomic<std::size_t> queuedBytes_{0};
    // What has run, as some producer last read it: never more than the true
    // count, so a backlog reckoned from it is never less than the true one.
    // Producers read the main thread's count only when this one puts the
    // backlog at a mark.
    std::atomic<std::size_t> ranEntriesSeen_{0};
    std::atomic<std::size_t> ranBytesSeen_{0};

    // Entries and bytes run or dropped; written by the main thread alone.
    alignas(kCacheLine) std::atomic<std::size_t> ranEntries_{0};
    std::atomic<std::size_t> ranBytes_{0};
};
