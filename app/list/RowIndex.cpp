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
}

std::size_t TRowIndex::MemoryBytes() const
{
    return blocks_.size() * kBlockBytes + blocks_.capacity() * sizeof(TBlock);
}
