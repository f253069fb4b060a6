#include "EntryArena.h"

#include "WriteAhead.h"

#include <vintrel_platform/SystemPages.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Big enough for a dozen of the longest lines, small enough that a thread
// that queued a few lines and went idle holds little.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;
// Chunks kept for reuse while a flood goes on: as many as a backlog at its
// byte mark fills, so that the chunks the main thread frees are the ones
// the producers take next, with their pages in place, rather than mapped
// and unmapped a few times a millisecond. The rest go back to the system at
// once, and all but kPooledWhenQuiet once the queue has gone quiet, so that
// a flood's peak does not stay with the process.
constexpr std::size_t kPooledChunks = 32;
constexpr std::size_t kPooledWhenQuiet = 8;
// What a chunk's reference count starts from while a thread carves entries
// out of it: far more than it can hold, so that taking an entry touches
// nothing the main thread writes when it frees one.
constexpr std::uint32_t kBias = std::uint32_t{1} << 30;
// Entries taken between two looks whether all of the chunk's have been
// freed, which reads what the main thread writes.
constexpr std::uint32_t kEntriesPerEmptyCheck = 32;
// How far ahead of the entry being made its storage is taken for writing:
// the entries of a few short lines, time enough for the lines to come from
// another processor's cache.
constexpr std::size_t kWriteAhead = 1024;

// At the front of a mapping; the entries follow it.
struct alignas(TEntryArena::kAlignment) TChunk {
    explicit TChunk(std::size_t bytes) : mapped(bytes) {}

    // kBias while a thread carves from the chunk, less one for every entry
    // freed; when the thread moves on, the entries it did not take come off
    // too. Whoever takes it to 0 gives the chunk back.
    std::atomic<std::uint32_t> references{kBias};
    const std::size_t mapped;

    char *Data() { return reinterpret_cast<char *>(this + 1); }
    std::size_t Capacity() const { return mapped - sizeof(TChunk); }
};

// In front of every entry: which chunk to release when it is freed.
struct alignas(TEntryArena::kAlignment) TBlock {
    TChunk *chunk;
};

constexpr std::size_t RoundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

class TChunkPool {
public:
    TChunkPool() { free_.reserve(kPooledChunks); }

    TChunk *Take(std::size_t bytes)
    {
        if (bytes <= kChunkBytes - sizeof(TChunk)) {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                TChunk *chunk = free_.back();
                free_.pop_back();
                chunk->references.store(kBias, std::memory_order_relaxed);
                return chunk;
            }
        }
        // Straight from the system rather than from malloc: glibc serves
        // blocks of this size from its heap once it has freed one mapping,
        // and a heap keeps what a flood made it grow to.
        const std::size_t mapped = RoundUp(std::max(kChunkBytes, sizeof(TChunk) + bytes), SystemPageSize());
        return new (MapPages(mapped)) TChunk(mapped);
    }

    void Give(TChunk *chunk) noexcept
    {
        if (chunk->mapped == kChunkBytes) {
            std::lock_guard lock(mutex_);
            if (free_.size() < kPooledChunks) {
                free_.push_back(chunk);
                return;
            }
        }
        Unmap(chunk);
    }

    void Trim() noexcept
    {
        std::array<TChunk *, kPooledChunks> surplus{};
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            while (free_.size() > kPooledWhenQuiet) {
                surplus[count++] = free_.back();
                free_.pop_back();
            }
        }
        // Unmapped outside the lock, which producers take for a chunk.
        for (std::size_t i = 0; i < count; ++i) {
            Unmap(surplus[i]);
        }
    }

private:
    static void Unmap(TChunk *chunk) noexcept
    {
        const std::size_t mapped = chunk->mapped;
        chunk->~TChunk();
        UnmapPages(chunk, mapped);
    }

    std::mutex mutex_;
    std::vector<TChunk *> free_;
};

// Never destroyed: threads may free entries while the program exits.
TChunkPool &Pool()
{
    static auto *pool = new TChunkPool;
    return *pool;
}

void Release(TChunk *chunk, std::uint32_t references) noexcept
{
    if (chunk->references.fetch_sub(references, std::memory_order_acq_rel) == references) {
        Pool().Give(chunk);
    }
}

// The bytes of the chunks that threads carve from.
std::atomic<std::size_t> chunkBytesHeld{0};

// The calling thread's current chunk, and what it has taken from it; left
// when the thread ends.
struct TThreadChunk {
    TThreadChunk() = default;
    TThreadChunk(const TThreadChunk &) = delete;
    TThreadChunk &operator=(const TThreadChunk &) = delete;
    ~TThreadChunk() { Leave(); }

    // Every entry taken from the chunk has been freed, and nobody else
    // touches it any more.
    bool AllFreed() const { return chunk->references.load(std::memory_order_acquire) == kBias - taken; }

    void Restart()
    {
        used = 0;
        taken = 0;
        chunk->references.store(kBias, std::memory_order_relaxed);
    }

    void Take(std::size_t needed)
    {
        chunk = Pool().Take(needed);
        used = 0;
        taken = 0;
        chunkBytesHeld.fetch_add(chunk->mapped, std::memory_order_relaxed);
    }

    void Leave() noexcept
    {
        if (chunk != nullptr) {
            chunkBytesHeld.fetch_sub(chunk->mapped, std::memory_order_relaxed);
            Release(chunk, kBias - taken);
            chunk = nullptr;
        }
    }

    TChunk *chunk = nullptr;
    std::size_t used = 0;
    std::uint32_t taken = 0;
};

thread_local TThreadChunk threadChunk;

}  // namespace

void *TEntryArena::Allocate(std::size_t bytes)
{
    const std::size_t needed = sizeof(TBlock) + RoundUp(bytes, kAlignment);
    TThreadChunk &mine = threadChunk;
    if (mine.chunk != nullptr) {
        const bool full = mine.chunk->Capacity() - mine.used < needed;
        // A thread whose entries have all been run starts again from the
        // front, so that a steady stream keeps reusing the same warm memory.
        if ((full || mine.taken % kEntriesPerEmptyCheck == 0) && mine.AllFreed() && mine.chunk->Capacity() >= needed) {
            mine.Restart();
        } else if (full) {
            mine.Leave();
        }
    }
    if (mine.chunk == nullptr) {
        mine.Take(needed);
    }
    auto *block = new (mine.chunk->Data() + mine.used) TBlock{mine.chunk};
    // The entries after this one will go a little further on: the main
    // thread has read what lies there last, from another processor.
    const std::size_t capacity = mine.chunk->Capacity();
    WriteAhead(mine.chunk->Data() + std::min(capacity, mine.used + kWriteAhead),
               mine.chunk->Data() + std::min(capacity, mine.used + needed + kWriteAhead));
    mine.used += needed;
    ++mine.taken;
    return block + 1;
}

void TEntryArena::Free(void *storage) noexcept
{
    Release((static_cast<TBlock *>(storage) - 1)->chunk, 1);
}

void TEntryArena::TFrees::Free(void *storage) noexcept
{
    TChunk *chunk = (static_cast<TBlock *>(storage) - 1)->chunk;
    if (chunk != chunk_) {
        Flush();
        chunk_ = chunk;
    }
    ++count_;
}

void TEntryArena::TFrees::Flush() noexcept
{
    if (count_ > 0) {
        Release(static_cast<TChunk *>(chunk_), count_);
        count_ = 0;
    }
    chunk_ = nullptr;
}

void TEntryArena::TrimPool() noexcept
{
    Pool().Trim();
}

void TEntryArena::LeaveChunk() noexcept
{
    threadChunk.Leave();
}

std::size_t TEntryArena::ChunkBytesHeldByThreads()
{
    return chunkBytesHeld.load(std::memory_order_relaxed);
}
