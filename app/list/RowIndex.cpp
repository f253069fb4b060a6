/*
 * Keeps row numbers as a queue in blocks of 4096 entries: appending maps a block once the last one
 * is full, and dropping from either end frees the blocks left without live numbers.
 */
#include "RowIndex.h"

#include <vintrel_platform/SystemPages.h>

#include <utility>

void TRowIndex::TUnmap::operator()(std::uint32_t *block) const
{
    UnmapPages(block, kBlockBytes);
}

void TRowIndex::Append(std::uint32_t stored)
{
    if (count_ == blocks_.size() * kBlockEntries) {
        TBlock block(static_cast<std::uint32_t *>(MapPages(kBlockBytes)));
        blocks_.push_back(std::move(block));
    }
    blocks_[count_ / kBlockEntries].get()[count_ % kBlockEntries] = stored;
    ++count_;
}

void TRowIndex::Clear()
{
    std::vector<TBlock>().swap(blocks_);
    count_ = 0;
    front_ = 0;
}

void TRowIndex::DropFront(std::size_t n)
{
    if (n >= Count()) {
        Clear();
        return;
    }
    front_ += n;
    // Only whole dropped blocks go; the rest stays as an offset. With front_ at 4000, dropping 200
    // makes 4200: one block is freed, front_ becomes 104 and count_ falls by 4096.
    const std::size_t blocks = front_ / kBlockEntries;
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(blocks));
    front_ -= blocks * kBlockEntries;
    count_ -= blocks * kBlockEntries;
}

void TRowIndex::DropBack(std::size_t n)
{
    if (n >= Count()) {
        Clear();
        return;
    }
    count_ -= n;
    blocks_.resize((count_ + kBlockEntries - 1) / kBlockEntries);
}

std::size_t TRowIndex::MemoryBytes() const
{
    return blocks_.size() * kBlockBytes + blocks_.capacity() * sizeof(TBlock);
}
