#include "EntryArena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Big enough for a dozen of the longest lines, small enough that a thread
// that queued a few lines and went idle holds little.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;
// Chunks kept for reuse after a flood; the rest go back to the allocator.
constexpr std::size_t kPooledChunks = 64;

struct alignas(TEntryArena::Alignment) TChunk {
    explicit TChunk(std::size_t bytes) : capacity(bytes) {}

    // One for every entry in the chunk not yet freed, plus one while it is a
    // thread's current chunk.
    std::atomic<std::uint32_t> references{1};
    const std::size_t capacity;
    std::size_t used = 0;  // owning thread only

    char *Data() { return reinterpret_cast<char *>(this + 1); }
};

// In front of every entry: which chunk to release when it is freed.
struct alignas(TEntryArena::Alignment) TBlock {
    TChunk *chunk;
};

constexpr std::size_t RoundUp(std::size_t bytes)
{
    return (bytes + TEntryArena::Alignment - 1) / TEntryArena::Alignment * TEntryArena::Alignment;
}

class TChunkPool {
public:
    TChunkPool() { free_.reserve(kPooledChunks); }

    TChunk *Take(std::size_t bytes)
    {
        if (bytes <= kChunkBytes) {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                TChunk *chunk = free_.back();
                free_.pop_back();
                chunk->references.store(1, std::memory_order_relaxed);
                chunk->used = 0;
                return chunk;
            }
        }
        const std::size_t capacity = bytes <= kChunkBytes ? kChunkBytes : bytes;
        void *memory = std::malloc(sizeof(TChunk) + capacity);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return new (memory) TChunk(capacity);
    }

    void Give(TChunk *chunk)
    {
        if (chunk->capacity == kChunkBytes) {
            std::lock_guard lock(mutex_);
            if (free_.size() < kPooledChunks) {
                free_.push_back(chunk);
                return;
            }
        }
        chunk->~TChunk();
        std::free(chunk);
    }

private:
    std::mutex mutex_;
    std::vector<TChunk *> free_;
};

// Never destroyed: threads may free entries while the program exits.
TChunkPool &Pool()
{
    static auto *pool = new TChunkPool;
    return *pool;
}

void Release(TChunk *chunk) noexcept
{
    if (chunk->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Pool().Give(chunk);
    }
}

// The calling thread's current chunk, released when the thread ends.
struct TThreadChunk {
    TThreadChunk() = default;
    TThreadChunk(const TThreadChunk &) = delete;
    TThreadChunk &operator=(const TThreadChunk &) = delete;
    ~TThreadChunk()
    {
        if (chunk != nullptr) {
            Release(chunk);
        }
    }

    TChunk *chunk = nullptr;
};

thread_local TThreadChunk threadChunk;

}  // namespace

void *TEntryArena::Allocate(std::size_t bytes)
{
    const std::size_t needed = sizeof(TBlock) + RoundUp(bytes);
    TChunk *chunk = threadChunk.chunk;
    // Only this thread's own reference is left: every entry in the chunk has
    // been freed, and nobody else touches it any more.
    if (chunk != nullptr && chunk->references.load(std::memory_order_acquire) == 1) {
        chunk->used = 0;
    }
    if (chunk == nullptr || chunk->capacity - chunk->used < needed) {
        TChunk *fresh = Pool().Take(needed);
        if (chunk != nullptr) {
            Release(chunk);
        }
        threadChunk.chunk = chunk = fresh;
    }
    auto *block = new (chunk->Data() + chunk->used) TBlock{chunk};
    chunk->used += needed;
    chunk->references.fetch_add(1, std::memory_order_relaxed);
    return block + 1;
}

void TEntryArena::Free(void *storage) noexcept
{
    Release((static_cast<TBlock *>(storage) - 1)->chunk);
}
