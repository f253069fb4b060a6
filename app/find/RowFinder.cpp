#include "RowFinder.h"

#include "Memo.h"

#include <QTimerEvent>

#include <algorithm>
#include <chrono>

namespace {

// A slice of the scan leaves the rest of a display frame to the window.
constexpr auto kSliceTime = std::chrono::milliseconds(6);
// How many rows, or bytes of rows, between looks at the clock: a slice ends
// on time however long the rows are.
constexpr std::size_t kRowsBetweenClocks = 1024;
constexpr std::size_t kBytesBetweenClocks = std::size_t{64} * 1024;
// The count shown follows rows that arrive this often at most.
constexpr int kCountInterval = 50;  // ms

}  // namespace

TRowFinder::TRowFinder(TMemo &memo) : memo_(memo), store_(memo.Lines().Store())
{
    connect(&memo_, &TMemo::DetailsShownChanged, this, [this](bool shown) {
        if (details_ != shown && Active()) {
            Restart();
        }
    });
}

TRowFinder::~TRowFinder()
{
    Stop();
}

void TRowFinder::Find(const QString &text, bool matchCase)
{
    text_ = text;
    matchCase_ = matchCase;
    Restart();
}

void TRowFinder::Restart()
{
    // Where the search starts: the match found so far, or the caret.
    std::optional<TSearch> from;
    if (current_ && SelectionIsCurrent()) {
        from = TSearch{TDirection::Down, current_->Stored, current_->Match, true};
    } else if (!text_.isEmpty()) {
        from = FromCaret(TDirection::Down);
    }
    current_.reset();
    pending_.reset();
    details_ = memo_.DetailsShown();
    matcher_ = text_.isEmpty() ? TRowMatcher() : TRowMatcher(text_, matchCase_, details_);
    matching_.Reset(store_.Count());
    numberedArrivals_ = 0;
    frontier_ = Active() ? store_.Count() : 0;
    memo_.SetRowWatcher(Active() ? this : nullptr);
    memo_.SetHighlights(Active() ? this : nullptr);
    if (filterOn_) {
        memo_.SetRowFilter(Active() ? &matching_ : nullptr);
    }
    if (Active()) {
        sliceTimer_.start(0, this);
        if (from && store_.Count() > 0) {
            Search(*from);
        }
    } else {
        sliceTimer_.stop();
    }
    emit CountChanged();
}

void TRowFinder::Stop()
{
    sliceTimer_.stop();
    countTimer_.stop();
    pending_.reset();
    memo_.SetRowFilter(nullptr);
    memo_.SetHighlights(nullptr);
    memo_.SetRowWatcher(nullptr);
    matcher_ = TRowMatcher();
    matching_.Clear();
    numberedArrivals_ = 0;
    frontier_ = 0;
    filterOn_ = false;
}

void TRowFinder::SetFilterOn(bool on)
{
    filterOn_ = on;
    memo_.SetRowFilter(on && Active() ? &matching_ : nullptr);
    if (current_) {
        Select(current_->Stored, current_->Match);
    }
}

// ---- moving between matches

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
    if (!Active() || store_.Count() == 0) {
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
    const TMemoSelection::TMark caret = memo_.Selection().Caret();
    const std::size_t count = store_.Count();
    if (caret.Stored < 0 || static_cast<std::size_t>(caret.Stored) >= count) {
        // No caret yet: from the top down, or from the bottom up.
        return direction == TDirection::Down ? TSearch{direction, count - 1, TMatch{true, -1, -1}, true}
                                             : TSearch{direction, 0, TMatch{false, INT_MAX, INT_MAX}, true};
    }
    const TMatch key = caret.Column == 0 ? TMatch{true, -1, -1} : TMatch{false, caret.Column, caret.Column};
    return {direction, static_cast<std::size_t>(caret.Stored), key, true};
}

bool TRowFinder::SelectionIsCurrent() const
{
    if (!current_) {
        return false;
    }
    const TMemoSelection &selection = memo_.Selection();
    const auto stored = static_cast<std::ptrdiff_t>(current_->Stored);
    if (current_->Match.InDetails) {
        return selection.Anchor() == TMemoSelection::TMark{stored, 0} && selection.Caret().Stored == stored;
    }
    return selection.Anchor() == TMemoSelection::TMark{stored, current_->Match.From} &&
           selection.Caret() == TMemoSelection::TMark{stored, current_->Match.To};
}

void TRowFinder::Search(const TSearch &search)
{
    pending_ = search;
    if (TryResolve()) {
        pending_.reset();
    }
}

bool TRowFinder::TryResolve()
{
    const TSearch search = *pending_;
    // First the row the search starts in.
    const std::vector<TMatch> &inRow = RowMatches(search.Stored);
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
        known = search.Direction == TDirection::Down
                    ? MatchAtOrBelow(static_cast<std::ptrdiff_t>(store_.Count()) - 1, row)
                    : MatchAtOrAbove(0, row);
    }
    if (known == TKnown::NotYet) {
        return false;
    }
    if (known == TKnown::None) {
        current_.reset();
        emit CountChanged();
        return true;
    }
    const std::vector<TMatch> &matches = RowMatches(row);
    if (!matches.empty()) {
        Select(row, search.Direction == TDirection::Down ? matches.front() : matches.back());
    }
    return true;
}

// Every row above the frontier has been scanned or tested as it came, so a
// matching row found at or below stored is the newest there is.
TRowFinder::TKnown TRowFinder::MatchAtOrBelow(std::ptrdiff_t stored, std::size_t &found) const
{
    if (stored < 0) {
        return TKnown::None;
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
    if (!Active() || stored >= store_.Count()) {
        return rowMatches_;
    }
    ranges_.clear();
    if (details_) {
        matcher_.DetailsMatches(store_, stored, ranges_);
        for (const TTextRange &range : ranges_) {
            rowMatches_.push_back({true, range.From, range.To});
        }
        ranges_.clear();
    }
    matcher_.TextMatches(store_, stored, ranges_);
    for (const TTextRange &range : ranges_) {
        rowMatches_.push_back({false, range.From, range.To});
    }
    return rowMatches_;
}

// A match in the time or connection selects its row's text, so that Copy
// gives the row with its details in front.
void TRowFinder::Select(std::size_t stored, const TMatch &match)
{
    // A first match, or one among those that arrived since the numbers were
    // counted: they count from the top again. Else Next moves the number on
    // by one, however many matches have arrived above.
    if (!current_ || (matching_.Contains(stored) && matching_.RowAtOrBelow(stored) < Unnumbered())) {
        numberedArrivals_ = matching_.ArrivedCount();
    }
    current_ = TCurrent{stored, match};
    if (match.InDetails) {
        memo_.SelectInStoredRow(stored, 0, static_cast<int>(TRowStore::Length(store_.Bytes(stored))));
    } else {
        memo_.SelectInStoredRow(stored, match.From, match.To);
    }
    emit CountChanged();
}

std::optional<std::size_t> TRowFinder::CurrentNumber() const
{
    if (!current_ || !matching_.Contains(current_->Stored)) {
        return std::nullopt;
    }
    const std::size_t row = matching_.RowAtOrBelow(current_->Stored);
    return row >= Unnumbered() ? row - Unnumbered() + 1 : row + 1;
}

std::size_t TRowFinder::Unnumbered() const
{
    return matching_.ArrivedCount() - numberedArrivals_;
}

// ---- the scan

void TRowFinder::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == sliceTimer_.timerId()) {
        ScanSlice();
    } else if (event->timerId() == countTimer_.timerId()) {
        countTimer_.stop();
        emit CountChanged();
    } else {
        QObject::timerEvent(event);
    }
}

void TRowFinder::ScanSlice()
{
    const auto until = std::chrono::steady_clock::now() + kSliceTime;
    const std::size_t before = matching_.Count();
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (frontier_ > 0) {
        const std::size_t stored = --frontier_;
        if (matcher_.Matches(store_, stored)) {
            matching_.AddScanned(stored);
        }
        bytes += store_.Bytes(stored).Size;
        if (++rows < kRowsBetweenClocks && bytes < kBytesBetweenClocks) {
            continue;
        }
        rows = 0;
        bytes = 0;
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    if (frontier_ == 0) {
        sliceTimer_.stop();
    }
    if (filterOn_ && matching_.Count() != before) {
        memo_.ShownRowsChanged();
    }
    if (pending_ && TryResolve()) {
        pending_.reset();
    }
    emit CountChanged();
}

void TRowFinder::RowAdded(std::size_t stored)
{
    if (matcher_.Matches(store_, stored)) {
        matching_.AddArrived(stored);
        CountLater();
    }
}

void TRowFinder::RowsCleared()
{
    // Nothing is left to scan; rows that come now are tested as they come.
    matching_.Reset(0);
    numberedArrivals_ = 0;
    frontier_ = 0;
    sliceTimer_.stop();
    current_.reset();
    pending_.reset();
    CountLater();
}

void TRowFinder::CountLater()
{
    if (!countTimer_.isActive()) {
        countTimer_.start(kCountInterval, this);
    }
}

// ---- marks in the rows in sight

void TRowFinder::TextMatches(std::size_t stored, std::vector<TTextRange> &out) const
{
    matcher_.TextMatches(store_, stored, out);
}

void TRowFinder::DetailsMatches(std::size_t stored, std::vector<TTextRange> &out) const
{
    if (details_) {
        matcher_.DetailsMatches(store_, stored, out);
    }
}
