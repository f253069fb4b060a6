/*
 * Stores text rows in large byte chunks and gives them back by number, counted from 0 in the order
 * they were appended. Both Append overloads encode a row into room obtained from Reserve, as one
 * marker byte followed by either one byte or two bytes a character, and Commit then records where
 * it starts. Reading goes through Bytes, which finds the row's span from the index, and
 * AppendRowTo, which decodes it to UTF-16. Rows are never removed singly, only all together by
 * Clear.
 */
#include "RowStore.h"

#include <algorithm>
#include <cstring>

namespace {

// Big enough that a chunk is rarely wasted at its end, small enough that
// an empty list costs little.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
constexpr std::size_t kIndexBlockRows = std::size_t(1) << 16;
// An index entry holds the chunk number above bit 40 and the offset in that chunk below it: chunk
// 3, offset 100 is (3 << 40) | 100.
constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr char kNarrow = 0;
constexpr char kWide = 1;

bool IsNarrow(char16_t unit)
{
    return unit < 0x80 || unit == 0xFFFD;
}

}  // namespace

// Gives contiguous room but leaves Used alone, so a reservation that is never committed is simply
// handed out again. A row larger than kChunkBytes gets a chunk of exactly its size.
char *TRowStore::Reserve(std::size_t size)
{
    if (chunks_.empty() || chunks_.back().Capacity - chunks_.back().Used < size) {
        TChunk chunk;
        chunk.Capacity = std::max(kChunkBytes, size);
        // Not value-initialised: pages nobody writes stay out of memory.
        chunk.Data.reset(new char[chunk.Capacity]);
        chunkBytes_ += chunk.Capacity;
        chunks_.push_back(std::move(chunk));
    }
    TChunk &last = chunks_.back();
    return last.Data.get() + last.Used;
}

// Size may be less than was reserved, since dropped NULs and shortened U+FFFD leave slack that the
// next row reuses. Must follow the Reserve it belongs to, as it records the last chunk's Used as
// the row's start.
void TRowStore::Commit(std::size_t size)
{
    if (count_ % kIndexBlockRows == 0 && count_ / kIndexBlockRows == index_.size()) {
        index_.emplace_back(new std::uint64_t[kIndexBlockRows]);
    }
    TChunk &last = chunks_.back();
    IndexEntry(count_) = (std::uint64_t(chunks_.size() - 1) << kOffsetBits) | last.Used;
    last.Used += size;
    ++count_;
}

std::uint64_t &TRowStore::IndexEntry(std::size_t stored)
{
    return index_[stored / kIndexBlockRows][stored % kIndexBlockRows];
}

std::uint64_t TRowStore::IndexEntry(std::size_t stored) const
{
    return index_[stored / kIndexBlockRows][stored % kIndexBlockRows];
}

void TRowStore::Append(std::string_view utf8)
{
    // The receiver's text is 7-bit characters and U+FFFD (EF BF BD): such a
    // row is written as it is read, one byte a character.
    char *out = Reserve(utf8.size() + 1);
    char *next = out;
    *next++ = kNarrow;
    const auto *in = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = in + utf8.size();
    while (in != end) {
        const unsigned char c = *in;
        if (c < 0x80) {
            if (c != 0) {
                *next++ = static_cast<char>(c);
            }
            ++in;
        } else if (end - in >= 3 && c == 0xEF && in[1] == 0xBF && in[2] == 0xBD) {
            *next++ = static_cast<char>(kReplacementByte);
            in += 3;
        } else {
            // Starts over from the whole input; the bytes written so far were not committed and
            // get overwritten or left behind.
            AppendWide(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
            return;
        }
    }
    Commit(static_cast<std::size_t>(next - out));
}

void TRowStore::Append(QStringView text)
{
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return IsNarrow(c.unicode()); })) {
        AppendWide(text);
        return;
    }
    char *out = Reserve(static_cast<std::size_t>(text.size()) + 1);
    char *next = out;
    *next++ = kNarrow;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == 0xFFFD) {
            *next++ = static_cast<char>(kReplacementByte);
        } else if (unit != 0) {
            *next++ = static_cast<char>(unit);
        }
    }
    Commit(static_cast<std::size_t>(next - out));
}

void TRowStore::AppendWide(QStringView text)
{
    char *out = Reserve(static_cast<std::size_t>(text.size()) * 2 + 1);
    char *next = out;
    *next++ = kWide;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit != 0) {
            // Copied bytewise because the marker byte leaves the units unaligned.
            std::memcpy(next, &unit, sizeof unit);
            next += sizeof unit;
        }
    }
    Commit(static_cast<std::size_t>(next - out));
}

// No length is stored: a row ends where the next one in its chunk starts, or at Used if it is the
// chunk's last. With "ab" at offset 0 and the next row at 3, the size is 3 - 0 - 1 = 2. Stored
// must be below count_.
TRowStore::TRowBytes TRowStore::Bytes(std::size_t stored) const
{
    const std::uint64_t start = IndexEntry(stored);
    const std::size_t chunk = start >> kOffsetBits;
    const std::size_t offset = start & kOffsetMask;
    std::size_t end = chunks_[chunk].Used;
    if (stored + 1 < count_) {
        const std::uint64_t next = IndexEntry(stored + 1);
        if ((next >> kOffsetBits) == chunk) {
            end = next & kOffsetMask;
        }
    }
    const char *data = chunks_[chunk].Data.get() + offset;
    return {data + 1, end - offset - 1, data[0] == kWide};
}

QString TRowStore::Row(std::size_t stored) const
{
    QString row;
    AppendRowTo(stored, row);
    return row;
}

void TRowStore::AppendRowTo(std::size_t stored, QString &out) const
{
    const TRowBytes bytes = Bytes(stored);
    const qsizetype at = out.size();
    if (bytes.Wide) {
        const auto units = static_cast<qsizetype>(bytes.Size / 2);
        out.resize(at + units);
        std::memcpy(out.data() + at, bytes.Data, bytes.Size);
        return;
    }
    out.resize(at + static_cast<qsizetype>(bytes.Size));
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + at;
    for (std::size_t i = 0; i < bytes.Size; ++i) {
        const auto c = static_cast<unsigned char>(bytes.Data[i]);
        to[i] = c == kReplacementByte ? char16_t(0xFFFD) : char16_t(c);
    }
}

void TRowStore::Clear()
{
    // Swapped with empty vectors because clear() would keep their capacity.
    std::vector<TChunk>().swap(chunks_);
    std::vector<std::unique_ptr<std::uint64_t[]>>().swap(index_);
    count_ = 0;
    chunkBytes_ = 0;
}

// Counts what is allocated, not what is filled: a single short row already counts a 1 MiB chunk
// and a 512 KiB index block.
std::size_t TRowStore::MemoryBytes() const
{
    return chunkBytes_ + chunks_.capacity() * sizeof(TChunk) + index_.capacity() * sizeof(index_[0]) +
           index_.size() * kIndexBlockRows * sizeof(std::uint64_t);
}
