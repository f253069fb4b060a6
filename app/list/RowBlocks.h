#pragma once

#include "RowBlock.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The blocks of a row store, oldest first, and the one reader of them: it
// seals a full block and has a worker pack it, keeps the few blocks read
// last unpacked, and unpacks the blocks next in line on the workers while a
// scan goes through them in order. It counts what the blocks hold, plain
// and packed. Main thread only.
class TRowBlocks {
public:
    TRowBlocks();
    ~TRowBlocks();
    TRowBlocks(TRowBlocks &&other) noexcept;
    TRowBlocks &operator=(TRowBlocks &&) = delete;
    TRowBlocks(const TRowBlocks &) = delete;
    TRowBlocks &operator=(const TRowBlocks &) = delete;

    std::size_t Size() const { return blocks_.size(); }
    bool Empty() const { return blocks_.empty(); }
    TRowBlock &operator[](std::size_t index) const { return *blocks_[index]; }
    TRowBlock &Back() const { return *blocks_.back(); }
    // The block that holds stored, which one of them holds.
    std::size_t IndexOf(std::size_t stored) const;

    // Seals the open block, if any, and opens one, its first row first,
    // with room for at least textSize bytes of text.
    TRowBlock &Open(std::size_t first, std::size_t textSize);
    // Gives the open block pages for its details.
    void MapDetails(TRowBlock &block);
    // The plain rows of a block, unpacked if need be, to read; valid while
    // the block is one of the few read last.
    const TPlainRows &Read(std::size_t index) const;
    // The block of the last read, whose plain rows stay until another is
    // read, if any.
    const TRowBlock *LastRead() const { return lastRead_; }
    // Changes a block's plain rows with change(TPlainRows &); a sealed
    // block is packed again afterwards.
    template <typename TChange>
    void Change(std::size_t index, TChange change)
    {
        change(BeginChange(index));
        EndChange(index);
    }
    // Gives up the oldest block.
    void DropOldest();
    void Clear();
    std::size_t MemoryBytes() const;
    // Whether every block sealed has been packed, or found no longer there.
    bool Packed() const;
    // Takes what the workers have done.
    void Collect() const;

private:
    struct TMail;

    TPlainRows &BeginChange(std::size_t index);
    void EndChange(std::size_t index);
    void Seal(const std::shared_ptr<TRowBlock> &block) const;
    bool InUse(const TRowBlock &block) const;
    // What the open block's plain rows hold: its pages, from its start.
    std::size_t OpenBytes() const;
    // Lets the plain rows of a packed block go unless they are in use.
    void Release(TRowBlock &block) const;
    void KeepFew() const;
    void Touch(TRowBlock &block, std::size_t index) const;
    void ReadAhead(std::size_t index, bool down) const;
    void SetPlain(TRowBlock &block, std::shared_ptr<TPlainRows> plain) const;
    void Forget(const TRowBlock &block) const;

    std::deque<std::shared_ptr<TRowBlock>> blocks_;
    // What the workers have finished, until the main thread takes it.
    std::shared_ptr<TMail> mail_;
    // The reader's: the sealed blocks read last, the latest last, those
    // unpacked ahead of a scan, and the block of the last read.
    mutable std::vector<TRowBlock *> inUse_;
    mutable std::vector<TRowBlock *> ahead_;
    mutable const TRowBlock *lastRead_ = nullptr;
    mutable std::size_t lastIndex_ = 0;
    // What every block holds, plain and packed.
    mutable std::size_t heldBytes_ = 0;
    // What a sealed block being changed held before the change.
    std::size_t changedBytes_ = 0;
    // Packings asked for and not taken back yet.
    mutable std::size_t packing_ = 0;
};
