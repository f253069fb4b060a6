#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Stored row numbers in the order they were appended, four bytes each, for
// the rows a filter shows. A list may hold tens of millions of rows and a
// filter may keep them all, so the numbers sit in blocks of pages that are
// never copied to grow and go back to the system the moment they are freed.
// Main thread only.
class TRowIndex {
public:
    TRowIndex() = default;
    TRowIndex(const TRowIndex &) = delete;
    TRowIndex &operator=(const TRowIndex &) = delete;
    TRowIndex(TRowIndex &&) = default;
    TRowIndex &operator=(TRowIndex &&) = default;

    void Append(std::uint32_t stored);
    std::size_t Count() const { return count_ - front_; }
    std::uint32_t operator[](std::size_t i) const
    {
        const std::size_t at = front_ + i;
        return blocks_[at / kBlockEntries].get()[at % kBlockEntries];
    }
    std::uint32_t Back() const { return (*this)[Count() - 1]; }
    // Removes every number and gives the memory back.
    void Clear();
    // Removes the first or the last n numbers, giving back the blocks they
    // alone held.
    void DropFront(std::size_t n);
    void DropBack(std::size_t n);
    // Bytes held by the blocks and their list.
    std::size_t MemoryBytes() const;

private:
    static constexpr std::size_t kBlockBytes = std::size_t(16) << 10;
    static constexpr std::size_t kBlockEntries = kBlockBytes / sizeof(std::uint32_t);

    struct TUnmap {
        void operator()(std::uint32_t *block) const;
    };
    using TBlock = std::unique_ptr<std::uint32_t, TUnmap>;

    std::vector<TBlock> blocks_;
    // Numbers written to the blocks, those dropped from the front of the
    // first block (front_) included.
    std::size_t count_ = 0;
    std::size_t front_ = 0;
};
