#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The rows of the list are kept in blocks of a few thousand: the newest
// block, open, takes the rows as they arrive; a full one is sealed and
// packed (compressed) on a worker thread, and read back through the store's
// block reader, which unpacks the few blocks in use.

// Pages straight from the system, so that they go back to it the moment
// they are freed and pages nobody writes stay out of memory; or, for the
// blocks unpacked over and over while a scan reads them, from the heap, whose
// pages come back touched already.
class TMappedPages {
public:
    TMappedPages() = default;
    // size bytes of zeroed pages; huge ones where the system allows, for a
    // block that will be written through.
    TMappedPages(std::size_t size, bool huge);
    // size bytes from the heap, not zeroed.
    static TMappedPages FromHeap(std::size_t size);
    // Pages mapped elsewhere, size bytes, given back with UnmapPages.
    static TMappedPages Adopt(void *pages, std::size_t size);
    ~TMappedPages();
    TMappedPages(TMappedPages &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          heap_(std::exchange(other.heap_, false))
    {
    }
    TMappedPages &operator=(TMappedPages &&other) noexcept;
    TMappedPages(const TMappedPages &) = delete;
    TMappedPages &operator=(const TMappedPages &) = delete;

    char *Get() const { return data_; }
    std::size_t Size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Gives back the whole pages past the first keep bytes.
    void Trim(std::size_t keep);

private:
    void Free();

    char *data_ = nullptr;
    std::size_t size_ = 0;
    bool heap_ = false;
};

// Rows a block holds at most; a block of long rows holds fewer, sealed once
// its text would pass kBlockTextBytes.
inline constexpr std::size_t kBlockRows = std::size_t(1) << 14;
inline constexpr std::size_t kBlockTextBytes = std::size_t(1) << 20;
// A row's details: the time word, the connection and the gap.
inline constexpr std::size_t kDetailsWords = 3;

// A block's rows as they are read: each row a byte of header (narrow or
// wide) and its text, where it starts in the text, and the details' words.
struct TPlainRows {
    TMappedPages Text;
    std::size_t TextUsed = 0;
    TMappedPages Starts;   // a 32-bit offset a row
    TMappedPages Details;  // kDetailsWords 32-bit words a row, or none

    std::uint32_t *StartWords() const { return reinterpret_cast<std::uint32_t *>(Starts.Get()); }
    std::uint32_t *DetailWords() const { return reinterpret_cast<std::uint32_t *>(Details.Get()); }
    std::size_t MemoryBytes() const { return Text.Size() + Starts.Size() + Details.Size(); }
};

// A sealed block's rows packed: the starts and details as byte planes of
// their differences, then the text, each compressed on its own.
struct TPackedRows {
    std::unique_ptr<char[]> Data;
    std::size_t Size = 0;
    std::size_t IndexSize = 0;  // of the starts' and details' part, packed
    std::size_t TextUsed = 0;
};

// Packs rows rows of plain; thread-safe, it reads plain only.
TPackedRows PackRows(const TPlainRows &plain, std::size_t rows);
// The rows back as they were packed; thread-safe. Throws std::bad_alloc.
std::unique_ptr<TPlainRows> UnpackRows(const TPackedRows &packed, std::size_t rows, bool details);
// A copy of rows rows of plain, to change while a worker may still read plain.
std::unique_ptr<TPlainRows> CopyRows(const TPlainRows &plain, std::size_t rows);

// One block: its rows plain while open, sealed and not yet packed, or in
// use; packed once sealed. Main thread only, but for the plain rows of a
// sealed block, which a worker that packs them shares, read-only, for as
// long as it reads them.
struct TRowBlock {
    std::size_t First = 0;  // the stored number of its first row
    std::size_t Rows = 0;
    bool Sealed = false;
    // Whether a worker unpacks it ahead of a scan.
    bool Unpacking = false;
    // Counts changes to a sealed block's rows (details given again), so that
    // a packing of the rows before is not taken.
    std::uint32_t Version = 0;
    std::shared_ptr<TPlainRows> Plain;
    // Shared with a worker that unpacks it.
    std::shared_ptr<const TPackedRows> Packed;
    // Details: whether any row has them, the time the block's times are
    // kept from, and the times kept apart, by row in the block.
    bool HasDetails = false;
    std::int64_t DetailsBase = 0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> FarArrivals;

    std::size_t Last() const { return First + Rows; }
    // What the block holds now, plain and packed.
    std::size_t MemoryBytes() const;
};
