#pragma once

#include <cstddef>
#include <cstdint>

// Storage for the main-thread queue's entries that costs no heap allocation
// per entry once a flood is under way.
//
// Each producing thread carves its entries out of a chunk of its own, so
// producers never contend here, and taking an entry touches nothing that the
// main thread writes when it frees one. A chunk goes back to a small shared
// pool once every entry in it has been freed and its thread has moved on to
// another chunk; a thread whose every entry has been freed starts its chunk
// again from the front, so a steady stream keeps reusing the same warm
// memory. Chunks are mapped from the system and unmapped when the pool is
// full, so that what a flood's backlog took goes back when it has drained.
class TEntryArena {
public:
    static constexpr std::size_t kAlignment = 16;

    // Any thread: at least bytes of storage, aligned to kAlignment, valid
    // until Free(). Throws std::bad_alloc when memory runs out.
    static void *Allocate(std::size_t bytes);

    // Any thread: gives back what Allocate() returned.
    static void Free(void *storage) noexcept;

    // Gives back many entries freed one after another, mostly of the same
    // chunk: one release a run of them, not one an entry. What it holds goes
    // back at Flush() at the latest.
    class TFrees {
    public:
        TFrees() = default;
        TFrees(const TFrees &) = delete;
        TFrees &operator=(const TFrees &) = delete;
        ~TFrees() { Flush(); }

        void Free(void *storage) noexcept;
        void Flush() noexcept;

    private:
        void *chunk_ = nullptr;
        std::uint32_t count_ = 0;
    };

    // The calling thread leaves its chunk, which goes back once its entries
    // have run: for a thread that has gone quiet.
    static void LeaveChunk() noexcept;
    // Any thread, once the entries have all run: gives back to the system
    // what a flood left in the pool beyond what a steady stream reuses.
    static void TrimPool() noexcept;
    // Any thread: the bytes of the chunks that threads carve from now.
    static std::size_t ChunkBytesHeldByThreads();
};
