#pragma once

#include <vintrel_list/RowDetails.h>
#include <vintrel_list/RowHighlights.h>
#include <vintrel_list/RowStore.h>
#include <vintrel_list/RowText.h>

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the user asks to find: a text, or with Pattern a Perl-compatible
// regular expression; with or without case.
struct TFindText {
    QString Text;
    bool MatchCase = false;
    bool Pattern = false;
    bool operator==(const TFindText &) const = default;
};

// Whether a row shows a text. What counts is what the list shows, not the
// bytes that came: the needle and the row go through the same rule for
// pictures and U+FFFD, so a needle with a raw ESC and one with its picture
// find the same rows. Matches never overlap and go left to right; their
// columns are the row's stored UTF-16 units, as the list's selection counts.
//
// A filter asks this of every row, tens of millions of them, so the usual
// row, a narrow one, is searched as bytes with the needle made bytes once,
// and nothing is allocated per row. Whatever the needle, a search takes time
// in proportion to the row's length: a needle that nearly matches everywhere
// (a long run of one letter with another in its middle) is searched by its
// borders rather than tried again at every place. Single-threaded: it keeps
// its scratch.
//
// A pattern is tried on the row as the list shows it, control characters
// as their pictures, and finds only text, never an empty match. However it
// backtracks, one try at one place of a row is cut short after a bounded
// number of steps and counts as no match there.
class TRowMatcher {
public:
    // Matches nothing.
    TRowMatcher() = default;
    // With details, a row's gutter is searched too, never across to its text.
    TRowMatcher(const QString &needle, bool matchCase, bool details);
    TRowMatcher(const TFindText &what, bool details);

    // Matches nothing: no text, or a pattern that does not compile.
    bool Empty() const { return shown_.isEmpty() && !patternValid_; }
    bool IsPattern() const { return isPattern_; }
    // Why the pattern does not compile, and where in it; empty for a text
    // or a pattern that does.
    QString PatternError() const { return patternError_; }
    qsizetype PatternErrorOffset() const { return patternErrorOffset_; }
    // Whether the row shows the needle: in its text or, with details, in its gutter.
    bool Matches(const TRowStore &store, std::size_t stored) const;
    // The matches in the row's text, left to right, appended to out.
    void TextMatches(const TRowStore &store, std::size_t stored, std::vector<TTextRange> &out) const;
    // With details: the matches in the row's gutter text (RowDetailsGutter of
    // its details), appended to out; none for a row without details.
    void DetailsMatches(const TRowStore &store, std::size_t stored, std::vector<TTextRange> &out) const;
    // The same for a row's text and details read elsewhere: a copy of them
    // handed to another thread.
    bool Matches(const TRowText &row, const TRowStore::TRowDetails &details) const;
    void TextMatches(const TRowText &row, std::vector<TTextRange> &out) const;
    void DetailsMatches(const TRowStore::TRowDetails &details, std::vector<TTextRange> &out) const;

    // How many times a pattern has been tried on a row on the calling
    // thread, by any matcher: the window's thread tries none.
    static std::uint64_t PatternTriesOnThisThread();

private:
    static constexpr std::size_t kNone = std::size_t(-1);

    // The first match at or after column `from`; kNone if there is none.
    std::size_t FindNarrow(const TRowText &row, std::size_t from) const;
    // Whether a stored byte shows the needle's byte, and whether the needle
    // but its first and last bytes is at start.
    bool SameByte(unsigned char stored, unsigned char needle) const;
    bool SameMiddle(const unsigned char *start) const;
    // The same without the first-and-last-byte filter: linear whatever the
    // needle.
    std::size_t FindNarrowByBorders(const unsigned char *data, std::size_t size, std::size_t from) const;
    std::size_t FindShownWide(std::size_t from) const;
    std::size_t FindInGutter(std::size_t size, std::size_t from) const;
    // The wide row as shown, case folded unless case must match, in shownRow_.
    void ShowWide(const TRowText &row) const;
    // The gutter of a row with these details, in gutterText_; its length.
    std::size_t FormatGutter(const TRowStore::TRowDetails &details) const;
    // The row as shown, as UTF-16, in patternRow_; its length.
    std::size_t ShowForPattern(const TRowText &row) const;
    // The first match of the pattern in text at or after from; false if none.
    bool FindPattern(const char16_t *text, std::size_t size, std::size_t from, TTextRange &found) const;
    void PatternMatches(const char16_t *text, std::size_t size, std::vector<TTextRange> &out) const;
    // The gutter of a row with details for the pattern; its length, 0 for none.
    std::size_t PatternGutter(const TRowStore::TRowDetails &details) const;
    // Whether the row shows the needle; details() gives its details, asked
    // only when the gutter is searched.
    template <typename TDetailsOf>
    bool MatchesRow(const TRowText &row, const TDetailsOf &detailsOf) const;

    // The needle as shown, case folded unless case must match.
    QString shown_;
    // The same as a narrow row stores it; empty when no narrow row can show it.
    std::string narrow_;
    // For each length of a prefix of the needle, the length of its longest
    // proper prefix that is also its suffix: where a search goes on after a
    // mismatch without reading the row again.
    std::vector<std::uint32_t> shownBorders_;
    std::vector<std::uint32_t> narrowBorders_;
    bool matchCase_ = true;
    bool gutter_ = false;  // details asked for, and the gutter can show the needle

    QRegularExpression pattern_;
    bool isPattern_ = false;
    bool patternValid_ = false;
    QString patternError_;
    qsizetype patternErrorOffset_ = -1;
    mutable std::vector<char16_t> patternRow_;

    mutable std::vector<char16_t> shownRow_;
    mutable std::array<char, TGutterFormat::kMaxLength> gutterText_{};
    TGutterFormat gutterFormat_;
};
