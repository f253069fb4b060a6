/*
 * Takes the pushed batches off the shared list in running order, and refreshes the run counts from
 * which producers reckon the backlog.
 */
#include "Intake.h"

TQueuedEntry *TQueueIntake::TakeAll()
{
    // What is taken comes the newest batch first, and the batches are turned
    // round.
    TQueuedEntry *taken = nullptr;
    TQueuedEntry *batch = incoming_.exchange(nullptr);
    while (batch != nullptr) {
        TQueuedEntry *newest = batch->batchNewest;
        // Kept before the link is overwritten: 3, 4, 1, 2 from two batches becomes 1, 2, 3, 4.
        TQueuedEntry *older = newest->next;
        newest->next = taken;
        taken = batch;
        batch = older;
    }
    return taken;
}

TBacklog TQueueIntake::SeeRan(const TPushed &pushed)
{
    const std::pair<std::size_t, std::size_t> ran = Ran();
    ranEntriesSeen_.store(ran.first, std::memory_order_relaxed);
    ranBytesSeen_.store(ran.second, std::memory_order_relaxed);
    // Later pushes may have run already, so 5 queued against 7 run gives 0, not a wrapped value.
    return {Since(pushed.queuedEntries, ran.first), Since(pushed.queuedBytes, ran.second)};
}

std::size_t TQueueIntake::SeeRanBytes(const TPushed &pushed)
{
    const std::size_t ranBytes = ranBytes_.load();
    ranBytesSeen_.store(ranBytes, std::memory_order_relaxed);
    return Since(pushed.queuedBytes, ranBytes);
}
