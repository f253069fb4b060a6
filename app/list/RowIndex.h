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
    std::size_t Count() const { return count_; }
    std::uint32_t operator[](std::size_t i) const { return blocks_[i / kBlockEntries].get()[i % kBlockEntries]; }
    std::uint32_t Back() const { return (*this)[count_ - 1]; }
    // Removes every number and gives the memory back.
    void Clear();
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
    std::size_t count_ = 0;
};
