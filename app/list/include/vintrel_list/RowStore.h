#pragma once

#include <vintrel_list/RowText.h>

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// The rows of the list in the order they arrived, stored row 0 the oldest.
// Rows are only ever appended, and removed all at once or the oldest a block
// at a time, so a row is written once and never moves: storage grows by
// chunks and nothing is copied to grow. A row's stored number stays its own
// until the store is cleared, however many rows before it went.
//
// A row of 7-bit characters and U+FFFD costs a byte per character, one byte
// of header and four bytes of index; any other row is kept as UTF-16.
// Main thread only.
template <typename T>
class TKeepers;

class TRowStore {
public:
    // One stored row, as it sits in its chunk.
    using TRowBytes = TRowText;

    // Who sent a row and when: its arrival in microseconds since the epoch,
    // and the number of its connection; 0 for a row that came with none.
    struct TRowDetails {
        // No row of the same connection came before it.
        static constexpr std::uint32_t kNoGap = UINT32_MAX;
        std::int64_t ArrivedUs = 0;
        std::uint32_t Connection = 0;
        // Milliseconds since the row of its connection before it, cut.
        std::uint32_t GapMs = kNoGap;
        bool operator==(const TRowDetails &) const = default;
    };

    // The byte that stands for U+FFFD in a narrow row.
    static constexpr unsigned char kReplacementByte = TRowText::kReplacementByte;

    TRowStore();
    ~TRowStore();
    TRowStore(const TRowStore &) = delete;
    TRowStore &operator=(const TRowStore &) = delete;
    // Takes every row of other, which is left empty; not its keepers.
    TRowStore(TRowStore &&other) noexcept;
    TRowStore &operator=(TRowStore &&) = delete;

    // Appends a row; NUL characters are dropped. Any valid UTF-8 is taken;
    // invalid sequences become U+FFFD.
    void Append(std::string_view utf8);
    void Append(QStringView text);

    // One past the newest row's stored number.
    std::size_t Count() const { return count_; }
    // The stored number of the oldest row kept: 0 until rows were dropped.
    // Rows kept are [First(), Count()); reading one before it is a fault.
    std::size_t First() const { return first_; }
    // The row that arrived stored-th, less its NULs.
    QString Row(std::size_t stored) const;
    TRowBytes Bytes(std::size_t stored) const;
    // Appends the row to out, cheaper than Row() for many rows.
    void AppendRowTo(std::size_t stored, QString &out) const;
    // Characters of the row; its UTF-16 length.
    static std::size_t Length(const TRowBytes &row) { return row.Length(); }
    // Writes characters [from, to) of the row to out as UTF-16.
    static void CopyOut(const TRowBytes &row, std::size_t from, std::size_t to, char16_t *out);

    // Gives the row its details, twelve bytes kept beside the index; rows
    // never given any cost nothing.
    void SetDetails(std::size_t stored, const TRowDetails &details);
    TRowDetails Details(std::size_t stored) const;

    // Removes every row and gives the memory back, or, while a reader
    // still keeps the rows, hands them over to it.
    void Clear();
    // Gives up the oldest block of the index, 65,536 rows, and the memory
    // that only they held; returns how many rows went. Nothing goes (0) while
    // a reader keeps the rows (Keep()), nor the block that holds the newest
    // row.
    std::size_t DropOldestBlock();
    // Bytes held by chunks and the index, those of rows cleared away that a
    // reader still keeps included.
    std::size_t MemoryBytes() const;

    // The rows there are now, readable through the handle for as long as
    // it lives, through a clear too: a reader that works through them over
    // many turns of the event loop (a save) takes one. Rows appended later
    // are the store's own.
    class TKept {
    public:
        // The rows themselves, or those handed over when the store cleared.
        virtual const TRowStore &Get() const = 0;
        virtual bool HandedOver() const = 0;

    protected:
        ~TKept() = default;
    };
    std::shared_ptr<const TKept> Keep() const;

private:
    // Pages straight from the system, so that they go back to it the
    // moment they are freed.
    struct TUnmap {
        std::size_t Size;
        void operator()(char *pages) const;
    };
    using TPages = std::unique_ptr<char, TUnmap>;
    static TPages AllocatePages(std::size_t size);

    struct TChunk {
        TPages Data;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
    };

    // Room for size bytes at the end of the last chunk.
    char *Reserve(std::size_t size);
    // Makes the size bytes written at the reserved place the next row.
    void Commit(std::size_t size);
    void AppendWide(QStringView text);
    struct TRowStart {
        std::size_t Chunk;
        std::size_t Offset;
    };
    std::size_t FirstBlock() const;
    std::uint32_t &IndexEntry(std::size_t stored);
    TRowStart Start(std::size_t stored) const;

    // The chunks from the one the oldest row kept starts in; chunksGone_
    // chunks went before it. Row starts name chunks by their number counted
    // from the very first.
    std::vector<TChunk> chunks_;
    std::size_t chunksGone_ = 0;
    // Blocks of row starts from the block of First() on, 32 bits a row: each
    // the chunk's number counted from its group's first chunk, shifted past
    // the offset in the chunk.
    std::vector<TPages> index_;
    // The chunk each group of rows starts in, from the group of First() on.
    std::vector<std::size_t> groupChunks_;
    // Blocks of details parallel to the index's (as many or fewer), each made
    // when a row in its range first gets details: three 32-bit words a row, the time, the
    // connection and the gap. The time is kept as microseconds from its block's base,
    // the first time the block was given; a row whose time is more than
    // half an hour off that base, which only a slow trickle of rows or a
    // clock set back brings, keeps its time in farArrivals_ instead.
    std::vector<TPages> details_;
    std::vector<std::int64_t> detailsBases_;
    std::vector<std::pair<std::size_t, std::int64_t>> farArrivals_;  // by row
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t chunkBytes_ = 0;
    // Taking a hold reads nothing of the rows, so a const store gives one.
    // Made with the first hold.
    mutable std::unique_ptr<TKeepers<TRowStore>> keepers_;
};
