#include <vintrel_list/RowStore.h>

#include "Kept.h"
#include "ReadyPages.h"

#include <vintrel_platform/SystemPages.h>
#include <vintrel_shown/ShownText.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Big enough that a chunk is rarely wasted at its end and that it can be
// mapped with huge pages, which makes both filling and freeing millions of
// rows cheaper; small enough that an empty list costs little.
constexpr std::size_t kChunkBytes = std::size_t(4) << 20;
constexpr std::size_t kIndexBlockRows = std::size_t(1) << 16;
constexpr std::size_t kDetailsWords = 3;
// The time word: 0 for a row without details, 1 for a time kept apart,
// else the offset from the block's base plus kTimeBias.
constexpr std::uint32_t kNoDetails = 0;
constexpr std::uint32_t kFarArrival = 1;
constexpr std::int64_t kTimeBias = std::int64_t(1) << 31;
constexpr std::int64_t kNearestOffset = 2 - kTimeBias;
constexpr std::int64_t kFarthestOffset = kTimeBias - 1;
// A row's start is kept in 32 bits: its offset in its chunk, and how many
// chunks on its chunk is from the chunk of its group's first row. A chunk
// holds at least one row, so a group of 1024 rows spans at most 1024
// chunks; and no row starts past the first kChunkBytes of a chunk.
constexpr int kOffsetBits = 22;
constexpr std::uint32_t kOffsetMask = (std::uint32_t(1) << kOffsetBits) - 1;
constexpr std::size_t kGroupRows = 1024;
constexpr std::size_t kBlockGroups = kIndexBlockRows / kGroupRows;
static_assert(kChunkBytes <= std::size_t(1) << kOffsetBits);
static_assert(kGroupRows <= std::size_t(1) << (32 - kOffsetBits));
static_assert(kIndexBlockRows % kGroupRows == 0);
constexpr char kNarrow = 0;
constexpr char kWide = 1;

// Where the time kept apart for a row is, or would go: the table is in row
// order.
template <typename TArrivals>
auto FindArrival(TArrivals &arrivals, std::size_t stored)
{
    return std::lower_bound(arrivals.begin(), arrivals.end(), stored, [](const auto &arrival, std::size_t row) {
        return arrival.first < row;
    });
}

bool IsNarrow(char16_t unit)
{
    return unit < 0x80 || unit == 0xFFFD;
}

}  // namespace

void TRowStore::TUnmap::operator()(char *pages) const
{
    UnmapPages(pages, Size);
}

TRowStore::TPages TRowStore::AllocatePages(std::size_t size)
{
    void *pages = TakeRowPages(size);
    return TPages(static_cast<char *>(pages), TUnmap{size});
}

char *TRowStore::Reserve(std::size_t size)
{
    if (chunks_.empty() || chunks_.back().Capacity - chunks_.back().Used < size || chunks_.back().Used >= kChunkBytes) {
        TChunk chunk;
        chunk.Capacity = std::max(kChunkBytes, size);
        // Pages nobody writes stay out of memory.
        chunk.Data = AllocatePages(chunk.Capacity);
        chunkBytes_ += chunk.Capacity;
        chunks_.push_back(std::move(chunk));
    }
    TChunk &last = chunks_.back();
    return last.Data.get() + last.Used;
}

std::size_t TRowStore::FirstBlock() const
{
    return first_ / kIndexBlockRows;
}

void TRowStore::Commit(std::size_t size)
{
    if (count_ % kIndexBlockRows == 0 && count_ / kIndexBlockRows - FirstBlock() == index_.size()) {
        index_.push_back(AllocatePages(kIndexBlockRows * sizeof(std::uint32_t)));
    }
    const std::size_t lastChunk = chunksGone_ + chunks_.size() - 1;
    if (count_ % kGroupRows == 0) {
        groupChunks_.push_back(lastChunk);
    }
    TChunk &last = chunks_.back();
    const std::size_t chunksOn = lastChunk - groupChunks_[count_ / kGroupRows - FirstBlock() * kBlockGroups];
    IndexEntry(count_) = static_cast<std::uint32_t>(chunksOn << kOffsetBits | last.Used);
    last.Used += size;
    ++count_;
}

std::uint32_t &TRowStore::IndexEntry(std::size_t stored)
{
    return reinterpret_cast<std::uint32_t *>(
        index_[stored / kIndexBlockRows - FirstBlock()].get())[stored % kIndexBlockRows];
}

// The row's chunk as a place in chunks_.
TRowStore::TRowStart TRowStore::Start(std::size_t stored) const
{
    assert(stored >= first_ && stored < count_);
    const std::uint32_t entry = reinterpret_cast<const std::uint32_t *>(
        index_[stored / kIndexBlockRows - FirstBlock()].get())[stored % kIndexBlockRows];
    return {groupChunks_[stored / kGroupRows - FirstBlock() * kBlockGroups] + (entry >> kOffsetBits) - chunksGone_,
            entry & kOffsetMask};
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
#ifdef __SSE2__
    // Sixteen bytes at a time while none is a NUL or past 7 bits: they are
    // kept as they are.
    const __m128i zero = _mm_setzero_si128();
    for (; end - in >= 16; in += 16, next += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        if (_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero))) != 0) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(next), bytes);
    }
#endif
    while (in != end) {
        const unsigned char c = *in;
        if (c < 0x80) {
            if (ShownAs(c) != TShown::Dropped) {
                *next++ = static_cast<char>(c);
            }
            ++in;
        } else if (end - in >= 3 && c == 0xEF && in[1] == 0xBF && in[2] == 0xBD) {
            *next++ = static_cast<char>(kReplacementByte);
            in += 3;
        } else {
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
        } else if (ShownAs(unit) != TShown::Dropped) {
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
        if (ShownAs(unit) != TShown::Dropped) {
            std::memcpy(next, &unit, sizeof unit);
            next += sizeof unit;
        }
    }
    Commit(static_cast<std::size_t>(next - out));
}

TRowStore::TRowBytes TRowStore::Bytes(std::size_t stored) const
{
    const TRowStart start = Start(stored);
    std::size_t end = chunks_[start.Chunk].Used;
    if (stored + 1 < count_) {
        const TRowStart next = Start(stored + 1);
        if (next.Chunk == start.Chunk) {
            end = next.Offset;
        }
    }
    const char *data = chunks_[start.Chunk].Data.get() + start.Offset;
    return {data + 1, end - start.Offset - 1, data[0] == kWide};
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
    const std::size_t length = Length(bytes);
    out.resize(at + static_cast<qsizetype>(length));
    CopyOut(bytes, 0, length, reinterpret_cast<char16_t *>(out.data()) + at);
}

void TRowStore::CopyOut(const TRowBytes &row, std::size_t from, std::size_t to, char16_t *out)
{
    if (row.Wide) {
        std::memcpy(out, row.Data + 2 * from, 2 * (to - from));
        return;
    }
    // Bytes widened to UTF-16 sixteen at a time; the rare stand-ins for
    // U+FFFD are put right afterwards.
    const auto *in = reinterpret_cast<const unsigned char *>(row.Data) + from;
    const std::size_t size = to - from;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < size; ++i) {
        out[i] = in[i];
    }
    for (const void *found = std::memchr(in, kReplacementByte, size); found != nullptr;) {
        const auto at = static_cast<std::size_t>(static_cast<const unsigned char *>(found) - in);
        out[at] = 0xFFFD;
        found = std::memchr(in + at + 1, kReplacementByte, size - at - 1);
    }
}

void TRowStore::SetDetails(std::size_t stored, const TRowDetails &details)
{
    assert(stored >= first_ && stored < count_);
    const std::size_t block = stored / kIndexBlockRows - FirstBlock();
    if (details_.size() <= block) {
        details_.resize(block + 1);
        detailsBases_.resize(block + 1);
    }
    if (!details_[block]) {
        // Fresh pages read as zero: no details.
        details_[block] = AllocatePages(kIndexBlockRows * kDetailsWords * sizeof(std::uint32_t));
        detailsBases_[block] = details.ArrivedUs;
    }
    auto *words = reinterpret_cast<std::uint32_t *>(details_[block].get()) + (stored % kIndexBlockRows) * kDetailsWords;
    const auto far = FindArrival(farArrivals_, stored);
    const bool wasFar = far != farArrivals_.end() && far->first == stored;
    std::int64_t offset = 0;
    const bool near = !__builtin_sub_overflow(details.ArrivedUs, detailsBases_[block], &offset) &&
                      offset >= kNearestOffset && offset <= kFarthestOffset;
    if (near) {
        words[0] = static_cast<std::uint32_t>(offset + kTimeBias);
        if (wasFar) {
            farArrivals_.erase(far);
        }
    } else {
        words[0] = kFarArrival;
        if (wasFar) {
            far->second = details.ArrivedUs;
        } else {
            farArrivals_.insert(far, {stored, details.ArrivedUs});
        }
    }
    words[1] = details.Connection;
    words[2] = details.GapMs;
}

TRowStore::TRowDetails TRowStore::Details(std::size_t stored) const
{
    assert(stored >= first_);
    const std::size_t block = stored / kIndexBlockRows - FirstBlock();
    if (block >= details_.size() || !details_[block]) {
        return {};
    }
    const auto *words =
        reinterpret_cast<const std::uint32_t *>(details_[block].get()) + (stored % kIndexBlockRows) * kDetailsWords;
    if (words[0] == kNoDetails) {
        return {};
    }
    if (words[0] == kFarArrival) {
        return {FindArrival(farArrivals_, stored)->second, words[1], words[2]};
    }
    return {detailsBases_[block] + (static_cast<std::int64_t>(words[0]) - kTimeBias), words[1], words[2]};
}

TRowStore::TRowStore() = default;

TRowStore::~TRowStore() = default;

std::shared_ptr<const TRowStore::TKept> TRowStore::Keep() const
{
    if (keepers_ == nullptr) {
        keepers_ = std::make_unique<TKeepers<TRowStore>>();
    }
    return keepers_->Keep(*this);
}

TRowStore::TRowStore(TRowStore &&other) noexcept
    : chunks_(std::move(other.chunks_)),
      chunksGone_(std::exchange(other.chunksGone_, 0)),
      index_(std::move(other.index_)),
      groupChunks_(std::move(other.groupChunks_)),
      details_(std::move(other.details_)),
      detailsBases_(std::move(other.detailsBases_)),
      farArrivals_(std::move(other.farArrivals_)),
      first_(std::exchange(other.first_, 0)),
      count_(std::exchange(other.count_, 0)),
      chunkBytes_(std::exchange(other.chunkBytes_, 0))
{
}

void TRowStore::Clear()
{
    if (keepers_ != nullptr && keepers_->Wanted()) {
        keepers_->HandOver(std::make_shared<const TRowStore>(std::move(*this)));
    }
    std::vector<TChunk>().swap(chunks_);
    std::vector<TPages>().swap(index_);
    std::vector<std::size_t>().swap(groupChunks_);
    std::vector<TPages>().swap(details_);
    std::vector<std::int64_t>().swap(detailsBases_);
    std::vector<std::pair<std::size_t, std::int64_t>>().swap(farArrivals_);
    chunksGone_ = 0;
    first_ = 0;
    count_ = 0;
    chunkBytes_ = 0;
}

std::size_t TRowStore::DropOldestBlock()
{
    const std::size_t newFirst = (FirstBlock() + 1) * kIndexBlockRows;
    if (newFirst >= count_ || (keepers_ != nullptr && keepers_->Wanted())) {
        return 0;
    }
    const std::size_t dropped = newFirst - first_;
    // The chunks before the one the new first row starts in held only rows
    // that go; the one it starts in may hold some of them too, and stays.
    const std::size_t firstChunk = Start(newFirst).Chunk;
    for (std::size_t chunk = 0; chunk < firstChunk; ++chunk) {
        chunkBytes_ -= chunks_[chunk].Capacity;
    }
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(firstChunk));
    chunksGone_ += firstChunk;
    index_.erase(index_.begin());
    groupChunks_.erase(groupChunks_.begin(), groupChunks_.begin() + kBlockGroups);
    if (!details_.empty()) {
        details_.erase(details_.begin());
        detailsBases_.erase(detailsBases_.begin());
    }
    farArrivals_.erase(farArrivals_.begin(), FindArrival(farArrivals_, newFirst));
    first_ = newFirst;
    return dropped;
}

std::size_t TRowStore::MemoryBytes() const
{
    return (keepers_ != nullptr ? keepers_->MemoryBytes() : 0) + chunkBytes_ + chunks_.capacity() * sizeof(TChunk) +
           index_.capacity() * sizeof(index_[0]) + index_.size() * kIndexBlockRows * sizeof(std::uint32_t) +
           groupChunks_.capacity() * sizeof(groupChunks_[0]) + details_.capacity() * sizeof(details_[0]) +
           detailsBases_.capacity() * sizeof(detailsBases_[0]) + farArrivals_.capacity() * sizeof(farArrivals_[0]) +
           static_cast<std::size_t>(
               std::count_if(details_.begin(), details_.end(), [](const TPages &block) { return block != nullptr; })) *
               kIndexBlockRows * kDetailsWords * sizeof(std::uint32_t);
}
