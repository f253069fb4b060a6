#include <vintrel_find/RowFinder.h>

#include "PatternRows.h"

#include <algorithm>
#include <climits>

// Where a search lands: from the match found or the caret, within its row
// first, then among the rows the scan has told of, past either end from the
// other; a search that cannot tell yet waits for the scan.

void TRowFinder::Next()
{
    Move(TDirection::Down);
}

void TRowFinder::Previous()
{
    Move(TDirection::Up);
}

// From the match found, or from the caret if the user has moved it since.
void TRowFinder::Move(TDirection direction)
{
    if (!Active() || list_.Rows().Count() == 0 || Hiding()) {
        return;
    }
    if (current_ && SelectionIsCurrent()) {
        Search({direction, current_->Stored, current_->Match, false});
    } else {
        Search(FromCaret(direction));
    }
}

// From the caret: at the start of a row the row's time and connection count
// as past it, anywhere else only its text from the caret on.
TRowFinder::TSearch TRowFinder::FromCaret(TDirection direction) const
{
    const TStoredPlace caret = list_.Caret();
    const std::size_t count = list_.Rows().Count();
    if (caret.Stored < 0 || static_cast<std::size_t>(caret.Stored) >= count) {
        // No caret yet: from the top down, or from the bottom up.
        return direction == TDirection::Down ? TSearch{direction, count - 1, TMatch{true, -1, -1}, true}
                                             : TSearch{direction, 0, TMatch{false, INT_MAX, INT_MAX}, true};
    }
    const TMatch key = caret.Column == 0 ? TMatch{true, -1, -1} : TMatch{false, caret.Column, caret.Column};
    return {direction, static_cast<std::size_t>(caret.Stored), key, true};
}

bool TRowFinder::SelectionIs(const TCurrent &match) const
{
    const auto stored = static_cast<std::ptrdiff_t>(match.Stored);
    if (match.Match.InDetails) {
        return list_.Anchor() == TStoredPlace{stored, 0} && list_.Caret().Stored == stored;
    }
    return list_.Anchor() == TStoredPlace{stored, match.Match.From} &&
           list_.Caret() == TStoredPlace{stored, match.Match.To};
}

void TRowFinder::Search(const TSearch &search)
{
    pending_ = search;
    pending_->Top = list_.Rows().Count();
    if (TryResolve()) {
        pending_.reset();
    }
}

bool TRowFinder::TryResolve()
{
    const TSearch search = *pending_;
    // First the row the search starts in.
    const std::vector<TMatch> *startRow = KnownMatches(search.Stored);
    if (startRow == nullptr) {
        return false;
    }
    const std::vector<TMatch> &inRow = *startRow;
    if (search.Direction == TDirection::Down) {
        const auto found = std::find_if(inRow.begin(), inRow.end(), [&](const TMatch &match) {
            return search.Inclusive ? !(match < search.Key) : search.Key < match;
        });
        if (found != inRow.end()) {
            Select(search.Stored, *found);
            return true;
        }
    } else {
        const auto found =
            std::find_if(inRow.rbegin(), inRow.rend(), [&](const TMatch &match) { return match < search.Key; });
        if (found != inRow.rend()) {
            Select(search.Stored, *found);
            return true;
        }
    }
    // Then the rows beyond it, and past the end those from the other end.
    std::size_t row = 0;
    TKnown known = search.Direction == TDirection::Down
                       ? MatchAtOrBelow(static_cast<std::ptrdiff_t>(search.Stored) - 1, row)
                       : MatchAtOrAbove(search.Stored + 1, row);
    if (known == TKnown::None) {
        // Past the end, once every row there was at the start has its answer.
        if (AnsweredTop() < search.Top) {
            known = TKnown::NotYet;
        } else {
            known = search.Direction == TDirection::Down
                        ? MatchAtOrBelow(static_cast<std::ptrdiff_t>(AnsweredTop()) - 1, row)
                        : MatchAtOrAbove(0, row);
        }
    }
    if (known == TKnown::NotYet) {
        return false;
    }
    if (known == TKnown::None) {
        current_.reset();
        if (replaced_) {
            Deselect(*replaced_);
        }
        emit CountChanged();
        return true;
    }
    const std::vector<TMatch> *matches = KnownMatches(row);
    if (matches == nullptr) {
        return false;
    }
    if (!matches->empty()) {
        Select(row, search.Direction == TDirection::Down ? matches->front() : matches->back());
    }
    return true;
}

// Every row above the frontier has been scanned or tested as it came, so a
// matching row found at or below stored is the newest there is.
TRowFinder::TKnown TRowFinder::MatchAtOrBelow(std::ptrdiff_t stored, std::size_t &found) const
{
    if (stored < static_cast<std::ptrdiff_t>(list_.Rows().First())) {
        return TKnown::None;
    }
    if (static_cast<std::size_t>(stored) >= AnsweredTop()) {
        return TKnown::NotYet;
    }
    const std::size_t row = matching_.RowAtOrBelow(static_cast<std::size_t>(stored));
    if (row < matching_.Count()) {
        found = matching_.StoredOf(row);
        return TKnown::Found;
    }
    return frontier_ == 0 ? TKnown::None : TKnown::NotYet;
}

TRowFinder::TKnown TRowFinder::MatchAtOrAbove(std::size_t stored, std::size_t &found) const
{
    if (stored < frontier_) {
        return TKnown::NotYet;
    }
    const std::size_t row = matching_.RowAtOrBelow(stored);
    if (row < matching_.Count() && matching_.StoredOf(row) == stored) {
        found = stored;
        return TKnown::Found;
    }
    if (row == 0) {
        return TKnown::None;
    }
    found = matching_.StoredOf(row - 1);
    return TKnown::Found;
}

const std::vector<TRowFinder::TMatch> &TRowFinder::RowMatches(std::size_t stored) const
{
    rowMatches_.clear();
    if (!Active() || stored >= list_.Rows().Count() || stored < list_.Rows().First()) {
        return rowMatches_;
    }
    ranges_.clear();
    if (details_) {
        matcher_.DetailsMatches(list_.Rows(), stored, ranges_);
        for (const TTextRange &range : ranges_) {
            rowMatches_.push_back({true, range.From, range.To});
        }
        ranges_.clear();
    }
    matcher_.TextMatches(list_.Rows(), stored, ranges_);
    for (const TTextRange &range : ranges_) {
        rowMatches_.push_back({false, range.From, range.To});
    }
    return rowMatches_;
}

const std::vector<TRowFinder::TMatch> *TRowFinder::KnownMatches(std::size_t stored) const
{
    if (!PatternSearch()) {
        return &RowMatches(stored);
    }
    rowMatches_.clear();
    if (stored >= list_.Rows().Count() || stored < list_.Rows().First() || KnownToMatch(stored) == false) {
        return &rowMatches_;
    }
    const TPatternRows::TRanges *ranges = patterns_->Ranges(stored);
    if (ranges == nullptr) {
        patterns_->Request(stored);
        return nullptr;
    }
    if (details_) {
        for (const TTextRange &range : ranges->Details) {
            rowMatches_.push_back({true, range.From, range.To});
        }
    }
    for (const TTextRange &range : ranges->Text) {
        rowMatches_.push_back({false, range.From, range.To});
    }
    return &rowMatches_;
}

// A match in the time or connection selects what it matched there, as a
// match in the text does.
void TRowFinder::Select(std::size_t stored, const TMatch &match)
{
    // A first match, or one among those that arrived since the numbers were
    // counted: they count from the top again. Else Next moves the number on
    // by one, however many matches have arrived above.
    if (!current_ || (matching_.Contains(stored) && matching_.RowAtOrBelow(stored) < Unnumbered())) {
        numberedArrivals_ = matching_.ArrivedCount();
    }
    current_ = TCurrent{stored, match};
    replaced_.reset();
    if (match.InDetails) {
        list_.SelectInGutter(stored, match.From, match.To);
    } else {
        list_.Select(stored, match.From, match.To);
    }
    FetchNeighbours(stored);
    emit CountChanged();
}

// The matches above and below, and those at either end where a move wraps.
void TRowFinder::FetchNeighbours(std::size_t stored)
{
    if (!PatternSearch() || Hiding() || !matching_.Contains(stored)) {
        return;
    }
    const std::size_t row = matching_.RowAtOrBelow(stored);
    const std::size_t last = matching_.Count() - 1;
    for (const std::size_t neighbour : {row > 0 ? row - 1 : last, row < last ? row + 1 : 0, std::size_t{0}, last}) {
        patterns_->Request(matching_.StoredOf(neighbour));
    }
}

std::optional<std::size_t> TRowFinder::CurrentNumber() const
{
    if (!current_ || Hiding() || !matching_.Contains(current_->Stored)) {
        return std::nullopt;
    }
    const std::size_t row = matching_.RowAtOrBelow(current_->Stored);
    return row >= Unnumbered() ? row - Unnumbered() + 1 : row + 1;
}

std::size_t TRowFinder::Unnumbered() const
{
    return matching_.ArrivedCount() - numberedArrivals_;
}
