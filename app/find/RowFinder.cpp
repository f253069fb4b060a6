#include <vintrel_find/RowFinder.h>

#include <vintrel_list/Memo.h>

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
// A pattern may cost many times what a text does for a row.
constexpr std::size_t kPatternRowsBetweenClocks = 64;
constexpr std::size_t kPatternBytesBetweenClocks = std::size_t{4} * 1024;
// The count shown follows rows that arrive this often at most.
constexpr int kCountInterval = 50;  // ms

}  // namespace

TRowFinder::TRowFinder(TMemo &memo) : memo_(memo), list_(memo)
{
    connect(&memo_, &TMemo::DetailsShownChanged, this, [this](bool shown) {
        if (details_ != shown && Active()) {
            Restart();
        }
    });
}

TRowFinder::~TRowFinder()
{
    onlyConnection_ = 0;
    Stop();
}

void TRowFinder::Find(const TFindText &what)
{
    what_ = what;
    Restart();
}

void TRowFinder::Restart()
{
    // Where the search starts: the match found so far, or the caret.
    std::optional<TSearch> from;
    replaced_.reset();
    if (current_ && SelectionIsCurrent()) {
        from = TSearch{TDirection::Down, current_->Stored, current_->Match, true};
        replaced_ = current_;
    } else if (!what_.Text.isEmpty()) {
        from = FromCaret(TDirection::Down);
    }
    current_.reset();
    pending_.reset();
    details_ = memo_.DetailsShown();
    matcher_ = what_.Text.isEmpty() ? TRowMatcher() : TRowMatcher(what_, details_);
    matching_.Reset(list_.Rows().Count());
    connectionRows_.Reset(list_.Rows().Count());
    numberedArrivals_ = 0;
    frontier_ = Scans() ? list_.Rows().Count() : 0;
    memo_.SetRowWatcher(Scans() ? this : nullptr);
    memo_.SetHighlights(Active() ? this : nullptr);
    if (filter_ != TFilter::AllRows || onlyConnection_ != 0) {
        memo_.SetRowFilter(ShownFilter());
    }
    if (Scans()) {
        sliceTimer_.start(0, this);
    }
    if (Active()) {
        // While hiding, no match is in sight to go to.
        if (from && list_.Rows().Count() > 0 && !Hiding()) {
            Search(*from);
        }
    } else {
        if (!Scans()) {
            sliceTimer_.stop();
        }
        // A pattern that does not compile finds nothing; an empty field is
        // no search.
        if (replaced_ && !what_.Text.isEmpty()) {
            Deselect(*replaced_);
        }
    }
    emit CountChanged();
}

void TRowFinder::Deselect(const TCurrent &was)
{
    replaced_.reset();
    if (list_.Rows().Count() > was.Stored && list_.Shows(was.Stored)) {
        const int at = was.Match.InDetails ? 0 : was.Match.From;
        list_.Select(was.Stored, at, at);
    }
}

std::size_t TRowFinder::MatchCount() const
{
    if (!Hiding()) {
        return matching_.Count();
    }
    // Every row from the frontier up has been tested; those kept do not match.
    const std::size_t tested = onlyConnection_ != 0 ? connectionRows_.Count() : list_.Rows().Count() - frontier_;
    return tested - matching_.Count();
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
    filter_ = TFilter::AllRows;
    replaced_.reset();
    if (onlyConnection_ != 0) {
        what_ = TFindText{};
        Restart();
    }
}

void TRowFinder::SetOnlyConnection(std::uint32_t connection)
{
    if (connection == onlyConnection_) {
        return;
    }
    onlyConnection_ = connection;
    memo_.SetRowFilter(nullptr);
    Restart();
}

const TMatchingRows *TRowFinder::ShownFilter() const
{
    if (filter_ != TFilter::AllRows && Active()) {
        return &matching_;
    }
    return onlyConnection_ != 0 ? &connectionRows_ : nullptr;
}

void TRowFinder::SetFilter(TFilter filter)
{
    if (filter == filter_) {
        return;
    }
    // The index keeps the rows that match, or while hiding the others: a
    // change between the two starts the scan over.
    const bool rescan = Active() && (filter == TFilter::HideMatching || Hiding());
    filter_ = filter;
    if (rescan) {
        if (filter_ == TFilter::AllRows) {
            memo_.SetRowFilter(nullptr);
        }
        Restart();
        return;
    }
    memo_.SetRowFilter(ShownFilter());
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

bool TRowFinder::SelectionIsCurrent() const
{
    if (!current_) {
        return false;
    }
    const auto stored = static_cast<std::ptrdiff_t>(current_->Stored);
    if (current_->Match.InDetails) {
        return list_.Anchor() == TStoredPlace{stored, 0} && list_.Caret().Stored == stored;
    }
    return list_.Anchor() == TStoredPlace{stored, current_->Match.From} &&
           list_.Caret() == TStoredPlace{stored, current_->Match.To};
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
                    ? MatchAtOrBelow(static_cast<std::ptrdiff_t>(list_.Rows().Count()) - 1, row)
                    : MatchAtOrAbove(0, row);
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
    if (!Active() || stored >= list_.Rows().Count()) {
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
    replaced_.reset();
    if (match.InDetails) {
        list_.Select(stored, 0, static_cast<int>(list_.Rows().Bytes(stored).Length()));
    } else {
        list_.Select(stored, match.From, match.To);
    }
    emit CountChanged();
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
    const TMatchingRows *shown = ShownFilter();
    const std::size_t before = shown != nullptr ? shown->Count() : 0;
    const bool pattern = matcher_.IsPattern();
    const std::size_t rowsBetweenClocks = pattern ? kPatternRowsBetweenClocks : kRowsBetweenClocks;
    const std::size_t bytesBetweenClocks = pattern ? kPatternBytesBetweenClocks : kBytesBetweenClocks;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (frontier_ > 0) {
        const std::size_t stored = --frontier_;
        if (onlyConnection_ != 0 && InConnection(stored)) {
            connectionRows_.AddScanned(stored);
        }
        if (Active() && Kept(stored)) {
            matching_.AddScanned(stored);
        }
        bytes += list_.Rows().Bytes(stored).Size;
        if (++rows < rowsBetweenClocks && bytes < bytesBetweenClocks) {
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
    if (shown != nullptr && shown->Count() != before) {
        memo_.ShownRowsChanged();
    }
    if (pending_ && TryResolve()) {
        pending_.reset();
    }
    emit CountChanged();
}

void TRowFinder::RowAdded(std::size_t stored)
{
    if (onlyConnection_ != 0) {
        if (!InConnection(stored)) {
            return;
        }
        connectionRows_.AddArrived(stored);
        if (!Active()) {
            return;
        }
    }
    const bool matches = matcher_.Matches(list_.Rows(), stored);
    if (matches != Hiding()) {
        matching_.AddArrived(stored);
    }
    if (matches) {
        CountLater();
    }
}

void TRowFinder::RowsCleared()
{
    // Nothing is left to scan; rows that come now are tested as they come.
    matching_.Reset(0);
    connectionRows_.Reset(0);
    numberedArrivals_ = 0;
    frontier_ = 0;
    sliceTimer_.stop();
    current_.reset();
    pending_.reset();
    replaced_.reset();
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
    matcher_.TextMatches(list_.Rows(), stored, out);
}

void TRowFinder::DetailsMatches(std::size_t stored, std::vector<TTextRange> &out) const
{
    if (details_) {
        matcher_.DetailsMatches(list_.Rows(), stored, out);
    }
}
