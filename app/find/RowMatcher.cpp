/*
 * Decides whether a list row holds the text or regular expression sought, and where. The needle is
 * prepared once at construction, through the same mapping the rows are shown by, so a search
 * compares unit with unit. A plain needle goes to a byte search for narrow rows or a search of a
 * converted copy for wide ones; a pattern gets either kind of row as UTF-16. The formatted row
 * details, here the gutter, are searched after the text and give ranges of their own. Const
 * methods fill scratch buffers that later calls overwrite, so converting and searching one row
 * belong together.
 */
#include <vintrel_find/RowMatcher.h>

#include "BorderSearch.h"
#include "MatchedUnits.h"

#include <vintrel_shown/ShownText.h>

#include <QChar>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Put in front of every pattern: only text is found, never an empty match,
// and a try that backtracks without end is cut short. The limit holds for
// each place in the row a try starts at, so the row's length multiplies
// what it allows: this one keeps patterns that backtrack wildly to a
// fraction of a millisecond on the longest row where ten times as much took
// hundreds, and still lets one that walks such a row word by word find its
// match.
const QString kPatternPrefix = QStringLiteral("(*NOTEMPTY)(*LIMIT_MATCH=10000)");

// The first-and-last-byte filter tries the needle's middle at every place it
// lets through; once those tries have cost this many bytes plus a few times
// the bytes passed, the rest of the row is searched by the needle's borders.
constexpr std::size_t kTriesAllowance = 4096;
// With a needle of 100 bytes, 40 tries cost 4000 and are free anywhere; the 41st brings the cost
// to 4100 and needs at least one byte passed.
constexpr std::size_t kTriesPerBytePassed = 4;

// One count per thread, so that searches running on several threads need no locking to add to it.
thread_local std::uint64_t patternTries = 0;

}  // namespace

// A pattern hands the delegated constructor an empty needle, which leaves the plain search fields
// empty; the body then sets up the expression.
TRowMatcher::TRowMatcher(const TFindText &what, bool details)
    : TRowMatcher(what.Pattern ? QString() : what.Text, what.MatchCase, details)
{
    if (!what.Pattern || what.Text.isEmpty()) {
        return;
    }
    isPattern_ = true;
    // No test here of whether the gutter could hold such text, as there is for a plain needle: an
    // expression's characters do not tell what it matches.
    gutter_ = details;
    const QRegularExpression::PatternOptions options =
        what.MatchCase ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption;
    // The prefix has to come first, since PCRE takes such settings only at the very start of an
    // expression.
    pattern_ = QRegularExpression(kPatternPrefix + what.Text, options);
    patternValid_ = pattern_.isValid();
    if (!patternValid_) {
        patternError_ = pattern_.errorString();
        // The reported offset counts the 31 characters of the prefix, so an error at 34 is at 3 in
        // what the user typed. Never below zero.
        patternErrorOffset_ = std::max<qsizetype>(0, pattern_.patternErrorOffset() - kPatternPrefix.size());
        return;
    }
    // Compiles the expression now instead of during the first searches.
    pattern_.optimize();
    if (gutter_) {
        tzset();
    }
}

// Units that are shown as nothing are left out of the needle and the rest are replaced by what is
// shown for them, so a needle of dropped units alone ends up empty.
TRowMatcher::TRowMatcher(const QString &needle, bool matchCase, bool details) : matchCase_(matchCase)
{
    shown_.reserve(needle.size());
    for (const QChar c : needle) {
        if (ShownAs(c.unicode()) != TShown::Dropped) {
            shown_ += QChar(ShownUnit(c.unicode()));
        }
    }
    // The needle is folded once here; from then on only the row's side needs folding.
    if (!matchCase_) {
        FoldCase(reinterpret_cast<char16_t *>(shown_.data()), static_cast<std::size_t>(shown_.size()));
    }
    shownBorders_ =
        Borders(reinterpret_cast<const char16_t *>(shown_.utf16()), static_cast<std::size_t>(shown_.size()));
    narrow_.reserve(static_cast<std::size_t>(shown_.size()));
    for (const QChar c : std::as_const(shown_)) {
        const int b = NarrowByte(c.unicode());
        if (b < 0) {
            // One unit without a narrow byte rules out every narrow row and the gutter. The empty
            // narrow_ says so: FindNarrow gives up on it at once, while shown_ still serves wide
            // rows.
            narrow_.clear();
            break;
        }
        narrow_ += static_cast<char>(b);
    }
    narrowBorders_ = Borders(narrow_.data(), narrow_.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(narrow_.data());
    const std::size_t size = narrow_.size();
    // The size test is needed because all_of holds for an empty range. With gutter_ false, no
    // row's details are formatted at all.
    gutter_ = details && size > 0 && std::all_of(bytes, bytes + size, CanBeInGutter);
    if (gutter_) {
        // Local time as the list shows it, should the zone have changed.
        tzset();
    }
}

// Only the stored byte is folded; the needle's byte must come from narrow_, which is folded
// already.
bool TRowMatcher::SameByte(unsigned char stored, unsigned char needle) const
{
    return (matchCase_ ? stored : FoldedByte(stored)) == needle;
}

// Compares all but the first and last bytes, which the caller must have matched already; start
// needs the whole needle's length of row after it.
bool TRowMatcher::SameMiddle(const unsigned char *start) const
{
    const std::size_t n = narrow_.size();
    // Nothing lies between the ends, and for a single byte n - 2 would wrap around to a huge
    // length.
    if (n <= 2) {
        return true;
    }
    const auto *needle = reinterpret_cast<const unsigned char *>(narrow_.data());
    if (matchCase_) {
        return std::memcmp(start + 1, needle + 1, n - 2) == 0;
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (FoldedByte(start[i]) != needle[i]) {
            return false;
        }
    }
    return true;
}

std::size_t TRowMatcher::FindNarrow(const TRowText &row, std::size_t from) const
{
    const std::size_t n = narrow_.size();
    // The order matters: from is checked against the size before the subtraction, which would wrap
    // otherwise. Past this point at least one start fits: 10 bytes and a needle of 3 leave starts
    // 0 to 7, so end is 8.
    if (n == 0 || row.Size < from || row.Size - from < n) {
        return kNone;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(row.Data);
    const auto first = static_cast<unsigned char>(narrow_.front());
    const auto last = static_cast<unsigned char>(narrow_.back());
    // Where the needle may start: [from, end).
    const std::size_t end = row.Size - n + 1;
    std::size_t at = from;
    // What the tries of the needle's middle have cost so far.
    std::size_t tried = 0;
    // Charges a full needle length per try, even if the comparison stops early, and allows more
    // the further the search has come.
    const auto affordTry = [&](std::size_t place) {
        tried += n;
        return tried <= kTriesAllowance + kTriesPerBytePassed * (place - from);
    };
#ifdef __SSE2__
    // Sixteen places at a time, those where the needle's first and last
    // bytes are found; the last sixteen overlap those done before rather
    // than leave a tail. A lower-case letter also finds its capital, which
    // differs by 0x20 alone.
    if (end - at >= 16) {
        // Setting 0x20 turns 'A' (0x41) into 'a' (0x61), and no byte but these two gives 0x61.
        // Other needle bytes get a zero mask and must match exactly.
        const auto caseBit = [this](unsigned char b) {
            return _mm_set1_epi8(static_cast<char>(!matchCase_ && b >= 'a' && b <= 'z' ? 0x20 : 0));
        };
        const __m128i firstWanted = _mm_set1_epi8(static_cast<char>(first));
        const __m128i lastWanted = _mm_set1_epi8(static_cast<char>(last));
        const __m128i firstCase = caseBit(first);
        const __m128i lastCase = caseBit(last);
        while (at < end) {
            // Stepping back keeps the loads inside the row: from end - 16 the last byte read for
            // lasts is the row's last. With end at 20, the second round has at 16 and block 4.
            const std::size_t block = std::min(at, end - 16);
            const __m128i firsts =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + block)), firstCase);
            const __m128i lasts =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + block + n - 1)), lastCase);
            auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(firsts, firstWanted), _mm_cmpeq_epi8(lasts, lastWanted))));
            // Drops the places done in the round before: with at 16 and block 4 the low 12 bits
            // go, leaving places 16 to 19.
            candidates &= 0xFFFFu << (at - block);
            // Takes the lowest set bit first and then clears it, so the leftmost match in the row
            // is the one returned.
            for (; candidates != 0; candidates &= candidates - 1) {
                const std::size_t found = block + static_cast<std::size_t>(__builtin_ctz(candidates));
                // Every place before this one has been ruled out, so the other search can take
                // over from here without missing a match.
                if (!affordTry(found)) {
                    return FindNarrowByBorders(data, row.Size, found);
                }
                if (SameMiddle(data + found)) {
                    return found;
                }
            }
            // After a block that was moved back this equals end, which stops the loop.
            at = block + 16;
        }
        return kNone;
    }
#endif
    // For rows with fewer than sixteen places to start at, and for builds without SSE2.
    for (; at < end; ++at) {
        if (SameByte(data[at], first) && SameByte(data[at + n - 1], last)) {
            if (!affordTry(at)) {
                return FindNarrowByBorders(data, row.Size, at);
            }
            if (SameMiddle(data + at)) {
                return at;
            }
        }
    }
    return kNone;
}

// The borders tell how much of a partial match can be kept after a mismatch, so repetitive text
// does not cause the needle to be compared afresh at each place. FindByBorders reports size for no
// match, turned into kNone here.
std::size_t TRowMatcher::FindNarrowByBorders(const unsigned char *data, std::size_t size, std::size_t from) const
{
    const auto *needle = reinterpret_cast<const unsigned char *>(narrow_.data());
    const std::size_t at =
        matchCase_
            ? FindByBorders(
                  data, size, from, needle, narrow_.size(), narrowBorders_.data(), [](unsigned char b) { return b; })
            : FindByBorders(data, size, from, needle, narrow_.size(), narrowBorders_.data(), [](unsigned char b) {
                  return FoldedByte(b);
              });
    return at == size ? kNone : at;
}

// Writes one unit for each unit of the row, so a position in shownRow_ is also one in the row.
void TRowMatcher::ShowWide(const TRowText &row) const
{
    const std::size_t length = row.Length();
    shownRow_.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        char16_t unit;
        // Copied bytewise, because the row's bytes need not be aligned for char16_t.
        std::memcpy(&unit, row.Data + 2 * i, sizeof unit);
        shownRow_[i] = ShownUnit(unit);
    }
    if (!matchCase_) {
        FoldCase(shownRow_.data(), length);
    }
}

// Searches whatever ShowWide left in shownRow_, so that must have been called for the same row
// first.
std::size_t TRowMatcher::FindShownWide(std::size_t from) const
{
    const std::size_t size = shownRow_.size();
    const auto length = static_cast<std::size_t>(shown_.size());
    if (size < from || size - from < length) {
        return kNone;
    }
    const std::size_t at = FindByBorders(shownRow_.data(),
                                         size,
                                         from,
                                         reinterpret_cast<const char16_t *>(shown_.utf16()),
                                         length,
                                         shownBorders_.data(),
                                         [](char16_t unit) { return unit; });
    return at == size ? kNone : at;
}

// Returns how much of gutterText_ was written; anything beyond that may be left from an earlier
// row.
std::size_t TRowMatcher::FormatGutter(const TRowStore::TRowDetails &details) const
{
    return gutterFormat_.Write(details, gutterText_.data());
}

std::size_t TRowMatcher::FindInGutter(std::size_t size, std::size_t from) const
{
    const std::size_t at = std::string_view(gutterText_.data(), size).find(narrow_, from);
    return at == std::string_view::npos ? kNone : at;
}

// ---- patterns

std::size_t TRowMatcher::ShowForPattern(const TRowText &row) const
{
    const std::size_t length = row.Length();
    // The buffer only grows, so its size can exceed the row's length: the returned length is what
    // counts.
    if (patternRow_.size() < length) {
        patternRow_.resize(length);
    }
    char16_t *out = patternRow_.data();
    if (!row.Wide) {
        const auto *data = reinterpret_cast<const unsigned char *>(row.Data);
        for (std::size_t i = 0; i < length; ++i) {
            out[i] = NarrowShown(data[i]);
        }
        return length;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char16_t unit;
        std::memcpy(&unit, row.Data + 2 * i, sizeof unit);
        out[i] = ShownUnit(unit);
    }
    // The pattern is handed the row unchecked, so it must be valid UTF-16:
    // a lone surrogate is tried as U+FFFD, one unit for one.
    for (std::size_t i = 0; i < length; ++i) {
        // A proper pair is kept and its low half skipped, or the next round would take that for a
        // lone one. A high surrogate followed by 'a' becomes U+FFFD and 'a'.
        if (QChar::isHighSurrogate(out[i]) && i + 1 < length && QChar::isLowSurrogate(out[i + 1])) {
            ++i;
        } else if (QChar::isSurrogate(out[i])) {
            out[i] = static_cast<char16_t>(kReplacementCharacter);
        }
    }
    return length;
}

// The whole text is passed along with the offset, so a lookbehind can see what comes before from,
// and ^ does not match anew there.
bool TRowMatcher::FindPattern(const char16_t *text, std::size_t size, std::size_t from, TTextRange &found) const
{
    if (from >= size) {
        return false;
    }
    ++patternTries;
    const QRegularExpressionMatch match = pattern_.match(QStringView(text, static_cast<qsizetype>(size)),
                                                         static_cast<qsizetype>(from),
                                                         QRegularExpression::NormalMatch,
                                                         QRegularExpression::DontCheckSubjectStringMatchOption);
    // A try stopped by the match limit ends here too and counts as no match.
    if (!match.hasMatch()) {
        return false;
    }
    found = {static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedEnd())};
    // An expression using \K can still report an empty range; refusing it keeps PatternMatches
    // moving forward.
    return found.To > found.From;
}

// Each search starts where the last match ended, so ranges are in order and never overlap: \d+ on
// "12 345" gives 0 to 2 and 3 to 6.
void TRowMatcher::PatternMatches(const char16_t *text, std::size_t size, std::vector<TTextRange> &out) const
{
    TTextRange found;
    for (std::size_t from = 0; FindPattern(text, size, from, found);) {
        out.push_back(found);
        from = static_cast<std::size_t>(found.To);
    }
}

// Puts the gutter text into patternRow_ over the row's own text, which must have been searched by
// then. A size of 0 means there is nothing to search.
std::size_t TRowMatcher::PatternGutter(const TRowStore::TRowDetails &details) const
{
    if (!gutter_ || details.Connection == 0) {
        return 0;
    }
    const std::size_t size = FormatGutter(details);
    if (patternRow_.size() < size) {
        patternRow_.resize(size);
    }
    std::copy(gutterText_.data(), gutterText_.data() + size, patternRow_.begin());
    return size;
}

// ---- rows

std::uint64_t TRowMatcher::PatternTriesOnThisThread()
{
    return patternTries;
}

// The details come through a callable, so they are fetched only when the text has not matched and
// the gutter is to be searched.
template <typename TDetailsOf>
bool TRowMatcher::MatchesRow(const TRowText &row, const TDetailsOf &detailsOf) const
{
    if (Empty()) {
        return false;
    }
    if (isPattern_) {
        TTextRange found;
        const std::size_t length = ShowForPattern(row);
        if (FindPattern(patternRow_.data(), length, 0, found)) {
            return true;
        }
        const std::size_t gutter = gutter_ ? PatternGutter(detailsOf()) : 0;
        return gutter > 0 && FindPattern(patternRow_.data(), gutter, 0, found);
    }
    if (!row.Wide) {
        if (FindNarrow(row, 0) != kNone) {
            return true;
        }
    } else {
        ShowWide(row);
        if (FindShownWide(0) != kNone) {
            return true;
        }
    }
    if (!gutter_) {
        return false;
    }
    const TRowStore::TRowDetails details = detailsOf();
    return details.Connection != 0 && FindInGutter(FormatGutter(details), 0) != kNone;
}

bool TRowMatcher::Matches(const TRowStore &store, std::size_t stored) const
{
    return MatchesRow(store.Bytes(stored), [&] { return store.Details(stored); });
}

bool TRowMatcher::Matches(const TRowText &row, const TRowStore::TRowDetails &details) const
{
    return MatchesRow(row, [&] { return details; });
}

void TRowMatcher::TextMatches(const TRowStore &store, std::size_t stored, std::vector<TTextRange> &out) const
{
    TextMatches(store.Bytes(stored), out);
}

// Appends to out without clearing it.
void TRowMatcher::TextMatches(const TRowText &row, std::vector<TTextRange> &out) const
{
    if (Empty()) {
        return;
    }
    if (isPattern_) {
        PatternMatches(patternRow_.data(), ShowForPattern(row), out);
        return;
    }
    // Serves narrow rows as well, since a narrow_ that is not empty has one byte for each unit of
    // shown_.
    const auto length = static_cast<std::size_t>(shown_.size());
    if (row.Wide) {
        ShowWide(row);
    }
    for (std::size_t at = 0;;) {
        at = row.Wide ? FindShownWide(at) : FindNarrow(row, at);
        if (at == kNone) {
            return;
        }
        out.push_back({static_cast<int>(at), static_cast<int>(at + length)});
        // Goes on after the match, not one place further: "aa" in "aaaaa" is found at 0 and 2, and
        // the last unit is too short for another.
        at += length;
    }
}

void TRowMatcher::DetailsMatches(const TRowStore &store, std::size_t stored, std::vector<TTextRange> &out) const
{
    if (gutter_) {
        DetailsMatches(store.Details(stored), out);
    }
}

// The ranges count from the start of the gutter text, not of the row's text, so callers have to
// keep the two kinds apart.
void TRowMatcher::DetailsMatches(const TRowStore::TRowDetails &details, std::vector<TTextRange> &out) const
{
    if (!gutter_) {
        return;
    }
    if (isPattern_) {
        if (patternValid_) {
            PatternMatches(patternRow_.data(), PatternGutter(details), out);
        }
        return;
    }
    if (details.Connection == 0) {
        return;
    }
    const std::size_t size = FormatGutter(details);
    for (std::size_t at = 0;;) {
        at = FindInGutter(size, at);
        if (at == kNone) {
            return;
        }
        out.push_back({static_cast<int>(at), static_cast<int>(at + narrow_.size())});
        at += narrow_.size();
    }
}
