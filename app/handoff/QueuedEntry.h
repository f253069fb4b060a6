#pragma once

#include "EntryArena.h"

#include <cstdint>
#include <string_view>

// One queued closure, in a block of the entry arena. A text closure's text
// follows it; a general closure's std::function does.
//
// Entries join the queue in batches, each in the order it was queued: a
// batch's entries lead one to the next, its newest to the oldest entry of
// the batch pushed before it, and its oldest knows its newest. A drain then
// turns the batches round, not the entries, and reads the entries of a
// producer's batch in the order they lie in its storage: one entry after
// another would be a chain of reads from other processors' caches, each
// waiting for the last.
struct alignas(TEntryArena::kAlignment) TQueuedEntry {
    // Runs on the main thread with the closure's own copy of the text.
    using TCall = void (*)(void *self, std::string_view text);

    // While incoming, the next newer entry of its batch, or after a batch's
    // newest the oldest of the batch pushed before it; once taken, the next
    // entry to run.
    TQueuedEntry *next = nullptr;
    TQueuedEntry *batchNewest = nullptr;  // in a batch's oldest entry: its newest
    TCall call = nullptr;
    void *self = nullptr;
    void (*destroy)(void *self) = nullptr;  // what the closure holds, if anything
    std::uint32_t length = 0;               // of the text
    std::uint32_t bytes = 0;                // of the whole block, for the backlog's size

    char *Payload() { return reinterpret_cast<char *>(this + 1); }

    void Run() { call(self, std::string_view(Payload(), length)); }

    // A text closure whose text is head followed by text. Throws
    // std::bad_alloc when memory runs out.
    static TQueuedEntry *NewText(TCall call, void *self, std::string_view head, std::string_view text);

    // Frees the closure and what it captured.
    static void Release(TQueuedEntry *entry) noexcept
    {
        entry->Destroy();
        TEntryArena::Free(entry);
    }

    // The same, with the storage given back together with the entries run
    // next to it.
    static void Release(TQueuedEntry *entry, TEntryArena::TFrees &frees) noexcept
    {
        entry->Destroy();
        frees.Free(entry);
    }

private:
    void Destroy() noexcept
    {
        if (destroy != nullptr) {
            destroy(self);
        }
        this->~TQueuedEntry();
    }
};
