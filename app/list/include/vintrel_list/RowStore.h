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
// at a time, so a row is written once and never moves. A row's stored number
// stays its own until the store is cleared, however many rows before it went.
//
// Rows are kept in blocks of up to 16,384 rows (fewer of long rows): the
// newest block plain, taking rows as they come; a full one is sealed and
// packed with zstd on a worker thread, never this one, its details (time,
// connection, gap) with it. Every read goes through the store's block
// reader, which keeps the few blocks read last unpacked, and while rows are
// read block after block (a find's scan, a save) unpacks the next blocks on
// the workers meanwhile. A row of 7-bit characters and U+FFFD costs a byte
// per character and a byte of header, any other row is kept as UTF-16,
// before packing. Main thread only.
class TRowBlocks;
struct TRowBlock;
struct TPlainRows;
template <typename T>
class TKeepers;

class TRowStore {
public:
    // One stored row, as it sits in its block.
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
    // The row where the store keeps it: valid until rows of a few other
    // blocks have been read, or the rows are cleared or dropped.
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
    // Gives up the oldest 65,536 rows, or those up to the next multiple of
    // it, whole blocks, and their memory; returns how many rows went. Nothing
    // goes (0) while a reader keeps the rows (Keep()), nor the rows of the
    // block that holds the newest row.
    std::size_t DropOldestBlock();
    // Bytes held by the blocks, plain and packed, and by the reader's
    // unpacked blocks; those of rows cleared or dropped that a reader still
    // keeps included.
    std::size_t MemoryBytes() const;
    // Whether every block sealed so far is packed: what the rows hold stays
    // as it is then until more arrive or are read.
    bool Packed() const;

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
    // Room for size bytes of the next row, in the open block.
    char *Reserve(std::size_t size);
    char *ReserveInNewBlock(std::size_t size);
    // Makes the size bytes written at the reserved place the next row.
    void Commit(std::size_t size);
    void AppendWide(QStringView text);

    // Made with the first row.
    std::unique_ptr<TRowBlocks> blocks_;
    // The open block and its plain rows, written without a look at the
    // other blocks.
    TRowBlock *open_ = nullptr;
    TPlainRows *openPlain_ = nullptr;
    std::size_t openFirst_ = 0;
    std::size_t count_ = 0;
    std::size_t first_ = 0;
    std::size_t farArrivals_ = 0;
    // Taking a hold reads nothing of the rows, so a const store gives one.
    // Made with the first hold.
    mutable std::unique_ptr<TKeepers<TRowStore>> keepers_;
};
