#include <vintrel_list/RowStore.h>

#include "Kept.h"
#include "RowBlocks.h"

#include <vintrel_shown/ShownText.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The time word: 0 for a row without details, 1 for a time kept apart,
// else the offset from the block's base plus kTimeBias. The base is the
// first time the block was given; a row whose time is more than half an
// hour off it, which only a slow trickle of rows or a clock set back
// brings, keeps its time in the block's far arrivals instead.
constexpr std::uint32_t kNoDetails = 0;
constexpr std::uint32_t kFarArrival = 1;
constexpr std::int64_t kTimeBias = std::int64_t(1) << 31;
constexpr std::int64_t kNearestOffset = 2 - kTimeBias;
constexpr std::int64_t kFarthestOffset = kTimeBias - 1;
constexpr char kNarrow = 0;
constexpr char kWide = 1;
// The oldest rows go this many at a time, some blocks' worth.
constexpr std::size_t kDropRows = std::size_t(1) << 16;
static_assert(kDropRows % kBlockRows == 0);

// Where the time kept apart for a row is, or would go: the table is in row
// order.
template <typename TArrivals>
auto FindArrival(TArrivals &arrivals, std::uint32_t row)
{
    return std::lower_bound(arrivals.begin(), arrivals.end(), row, [](const auto &arrival, std::uint32_t at) {
        return arrival.first < at;
    });
}

bool IsNarrow(char16_t unit)
{
    return unit < 0x80 || unit == 0xFFFD;
}

}  // namespace

char *TRowStore::Reserve(std::size_t size)
{
    // A block ends at a multiple of kBlockRows at the latest, so that the
    // oldest rows go by whole blocks.
    if (openPlain_ != nullptr && count_ % kBlockRows != 0 && openPlain_->Text.Size() - openPlain_->TextUsed >= size) {
        return openPlain_->Text.Get() + openPlain_->TextUsed;
    }
    return ReserveInNewBlock(size);
}

char *TRowStore::ReserveInNewBlock(std::size_t size)
{
    if (blocks_ == nullptr) {
        blocks_ = std::make_unique<TRowBlocks>();
    }
    open_ = &blocks_->Open(count_, size);
    openPlain_ = open_->Plain.get();
    openFirst_ = count_;
    return openPlain_->Text.Get();
}

void TRowStore::Commit(std::size_t size)
{
    openPlain_->StartWords()[open_->Rows] = static_cast<std::uint32_t>(openPlain_->TextUsed);
    openPlain_->TextUsed += size;
    ++open_->Rows;
    ++count_;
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
        // A byte past 7 bits has its top bit set already, and the comparison sets it for a zero
        // byte, so one mask tests for both.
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
            // Nothing has been committed, so the narrow bytes written so far are dropped and the
            // whole row is read again from its start. Invalid UTF-8 ends up here too, with U+FFFD
            // put in by fromUtf8.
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
            // The flag byte can leave units at odd addresses, so they are copied as bytes.
            std::memcpy(next, &unit, sizeof unit);
            next += sizeof unit;
        }
    }
    Commit(static_cast<std::size_t>(next - out));
}

TRowStore::TRowBytes TRowStore::Bytes(std::size_t stored) const
{
    Q_ASSERT(stored < count_ && stored >= first_);
    const TRowBlock *block = open_;
    const TPlainRows *plain = openPlain_;
    if (stored < openFirst_) {
        // A reader goes through the rows of a block one after another.
        block = blocks_->LastRead();
        if (block != nullptr && stored - block->First < block->Rows) {
            plain = block->Plain.get();
        } else {
            const std::size_t index = blocks_->IndexOf(stored);
            block = &(*blocks_)[index];
            plain = &blocks_->Read(index);
        }
    }
    const std::size_t row = stored - block->First;
    const std::uint32_t *starts = plain->StartWords();
    const std::size_t start = starts[row];
    const std::size_t end = row + 1 < block->Rows ? starts[row + 1] : plain->TextUsed;
    const char *data = plain->Text.Get() + start;
    return {data + 1, end - start - 1, data[0] == kWide};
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
    // The source bytes are searched, where kReplacementByte stands for nothing but U+FFFD. After a
    // hit on the last byte the remaining size is 0 and memchr gives null, which ends the loop.
    for (const void *found = std::memchr(in, kReplacementByte, size); found != nullptr;) {
        const auto at = static_cast<std::size_t>(static_cast<const unsigned char *>(found) - in);
        out[at] = 0xFFFD;
        found = std::memchr(in + at + 1, kReplacementByte, size - at - 1);
    }
}

namespace {

void WriteDetails(TRowBlock &block, std::uint32_t *words, std::uint32_t row, const TRowStore::TRowDetails &details)
{
    if (!block.HasDetails) {
        block.HasDetails = true;
        block.DetailsBase = details.ArrivedUs;
    }
    auto &farArrivals = block.FarArrivals;
    const auto far = FindArrival(farArrivals, row);
    const bool wasFar = far != farArrivals.end() && far->first == row;
    std::int64_t offset = 0;
    const bool near = !__builtin_sub_overflow(details.ArrivedUs, block.DetailsBase, &offset) &&
                      offset >= kNearestOffset && offset <= kFarthestOffset;
    if (near) {
        words[0] = static_cast<std::uint32_t>(offset + kTimeBias);
        if (wasFar) {
            farArrivals.erase(far);
        }
    } else {
        words[0] = kFarArrival;
        if (wasFar) {
            far->second = details.ArrivedUs;
        } else {
            farArrivals.insert(far, {row, details.ArrivedUs});
        }
    }
    words[1] = details.Connection;
    words[2] = details.GapMs;
}

}  // namespace

void TRowStore::SetDetails(std::size_t stored, const TRowDetails &details)
{
    Q_ASSERT(stored < count_ && stored >= first_);
    const std::size_t farBefore = open_->FarArrivals.size();
    if (stored >= openFirst_) {
        if (!openPlain_->Details) {
            // Fresh pages read as zero: no details.
            blocks_->MapDetails(*open_);
        }
        const auto row = static_cast<std::uint32_t>(stored - openFirst_);
        WriteDetails(*open_, openPlain_->DetailWords() + std::size_t{row} * kDetailsWords, row, details);
        farArrivals_ += open_->FarArrivals.size() - farBefore;
        return;
    }
    // A row of a sealed block given details again: rare, and dearer.
    const std::size_t index = blocks_->IndexOf(stored);
    TRowBlock &block = (*blocks_)[index];
    const std::size_t sealedFarBefore = block.FarArrivals.size();
    blocks_->Change(index, [&](TPlainRows &plain) {
        if (!plain.Details) {
            plain.Details = TMappedPages(block.Rows * kDetailsWords * sizeof(std::uint32_t), false);
        }
        const auto row = static_cast<std::uint32_t>(stored - block.First);
        WriteDetails(block, plain.DetailWords() + std::size_t{row} * kDetailsWords, row, details);
    });
    farArrivals_ += block.FarArrivals.size() - sealedFarBefore;
}

TRowStore::TRowDetails TRowStore::Details(std::size_t stored) const
{
    Q_ASSERT(stored < count_ && stored >= first_);
    const TRowBlock *block = open_;
    const TPlainRows *plain = openPlain_;
    if (stored < openFirst_) {
        block = blocks_->LastRead();
        if (block != nullptr && stored - block->First < block->Rows) {
            plain = block->Plain.get();
        } else {
            const std::size_t index = blocks_->IndexOf(stored);
            block = &(*blocks_)[index];
            if (!block->HasDetails) {
                return {};
            }
            plain = &blocks_->Read(index);
        }
    }
    if (!plain->Details) {
        return {};
    }
    const auto row = static_cast<std::uint32_t>(stored - block->First);
    const std::uint32_t *words = plain->DetailWords() + std::size_t{row} * kDetailsWords;
    if (words[0] == kNoDetails) {
        return {};
    }
    if (words[0] == kFarArrival) {
        return {FindArrival(block->FarArrivals, row)->second, words[1], words[2]};
    }
    return {block->DetailsBase + (static_cast<std::int64_t>(words[0]) - kTimeBias), words[1], words[2]};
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
    : blocks_(std::move(other.blocks_)),
      open_(std::exchange(other.open_, nullptr)),
      openPlain_(std::exchange(other.openPlain_, nullptr)),
      openFirst_(std::exchange(other.openFirst_, 0)),
      count_(std::exchange(other.count_, 0)),
      first_(std::exchange(other.first_, 0)),
      farArrivals_(std::exchange(other.farArrivals_, 0))
{
}

void TRowStore::Clear()
{
    if (keepers_ != nullptr && keepers_->Wanted()) {
        keepers_->HandOver(std::make_shared<const TRowStore>(std::move(*this)));
    }
    blocks_.reset();
    open_ = nullptr;
    openPlain_ = nullptr;
    openFirst_ = 0;
    count_ = 0;
    first_ = 0;
    farArrivals_ = 0;
}

std::size_t TRowStore::DropOldestBlock()
{
    // The rows up to the next multiple of kDropRows, whole blocks, since no
    // block spans one; never those of the newest row, nor while a reader
    // keeps the rows.
    const std::size_t newFirst = (first_ / kDropRows + 1) * kDropRows;
    if (newFirst >= count_ || (keepers_ != nullptr && keepers_->Wanted())) {
        return 0;
    }
    while ((*blocks_)[0].First < newFirst) {
        farArrivals_ -= (*blocks_)[0].FarArrivals.size();
        blocks_->DropOldest();
    }
    const std::size_t dropped = newFirst - first_;
    first_ = newFirst;
    return dropped;
}

std::size_t TRowStore::MemoryBytes() const
{
    return (keepers_ != nullptr ? keepers_->MemoryBytes() : 0) + (blocks_ != nullptr ? blocks_->MemoryBytes() : 0) +
           farArrivals_ * sizeof(std::pair<std::uint32_t, std::int64_t>);
}

bool TRowStore::Packed() const
{
    return blocks_ == nullptr || blocks_->Packed();
}
