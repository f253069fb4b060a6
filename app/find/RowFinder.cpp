#include <vintrel_find/RowFinder.h>

#include "PatternRows.h"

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
// The count shown follows rows that arrive this often at most.
constexpr int kCountInterval = 50;  // ms

}  // namespace

TRowFinder::TRowFinder(TMemo &memo)
    : memo_(memo),
      list_(memo),
      patterns_(std::make_unique<TPatternRows>(list_.Rows(), [this] { emit AnswersWaiting(QPrivateSignal()); }))
{
    // Emitted on the pattern's thread: Qt queues the call, and nothing of
    // this finder is handed across but the finder itself.
    connect(this, &TRowFinder::AnswersWaiting, this, &TRowFinder::TakeAnswers, Qt::QueuedConnection);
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
    // Where the search starts: the match found so far, or the caret. While
    // a pattern's search waits for its thread, the match it would replace is
    // still the one found so far.
    std::optional<TCurrent> found = current_;
    if (!found && pending_ && PatternSearch()) {
        found = replaced_;
    }
    std::optional<TSearch> from;
    replaced_.reset();
    if (found && SelectionIs(*found)) {
        from = TSearch{TDirection::Down, found->Stored, found->Match, true};
        replaced_ = found;
    } else if (!what_.Text.isEmpty()) {
        from = FromCaret(TDirection::Down);
    }
    current_.reset();
    pending_.reset();
    details_ = memo_.DetailsShown();
    matcher_ = what_.Text.isEmpty() ? TRowMatcher() : TRowMatcher(what_, details_);
    matching_.Reset(list_.Rows().Count(), list_.Rows().First());
    connectionRows_.Reset(list_.Rows().Count(), list_.Rows().First());
    numberedArrivals_ = 0;
    frontier_ = Scans() ? list_.Rows().Count() : 0;
    // A pattern's scan is its thread's; the connection's rows are still
    // scanned here.
    connectionFrontier_ = PatternSearch() && onlyConnection_ != 0 ? frontier_ : 0;
    answeredTop_ = frontier_;
    feedTimer_.stop();
    if (PatternSearch()) {
        patterns_->Begin(what_, details_, frontier_);
    } else {
        patterns_->End();
    }
    memo_.SetRowWatcher(Scans() ? this : nullptr);
    memo_.SetHighlights(Active() ? this : nullptr);
    if (filter_ != TFilter::AllRows || onlyConnection_ != 0) {
        memo_.SetRowFilter(ShownFilter());
    }
    if (Scans() && (!PatternSearch() || connectionFrontier_ > 0)) {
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
    // Rows below the first kept were tested too, but have gone.
    const std::size_t lowest = std::max(frontier_, list_.Rows().First());
    const std::size_t tested =
        onlyConnection_ != 0 ? connectionRows_.Count() : (AnsweredTop() > lowest ? AnsweredTop() - lowest : 0);
    return tested >= matching_.Count() ? tested - matching_.Count() : 0;
}

bool TRowFinder::Scanning() const
{
    return frontier_ > 0 || connectionFrontier_ > 0 || (PatternSearch() && (pending_ || patterns_->RangesPending()));
}

std::size_t TRowFinder::AnsweredTop() const
{
    return PatternSearch() ? answeredTop_ : list_.Rows().Count();
}

std::optional<bool> TRowFinder::KnownToMatch(std::size_t stored) const
{
    if (stored < frontier_ || stored < list_.Rows().First() || stored >= AnsweredTop()) {
        return std::nullopt;
    }
    return matching_.Contains(stored) != Hiding();
}

void TRowFinder::Stop()
{
    sliceTimer_.stop();
    countTimer_.stop();
    feedTimer_.stop();
    patterns_->End();
    pending_.reset();
    memo_.SetRowFilter(nullptr);
    memo_.SetHighlights(nullptr);
    memo_.SetRowWatcher(nullptr);
    matcher_ = TRowMatcher();
    matching_.Clear();
    numberedArrivals_ = 0;
    frontier_ = 0;
    connectionFrontier_ = 0;
    answeredTop_ = 0;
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

// ---- the scan

void TRowFinder::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == sliceTimer_.timerId()) {
        ScanSlice();
    } else if (event->timerId() == feedTimer_.timerId()) {
        feedTimer_.stop();
        patterns_->Feed();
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
    // A pattern's rows are its thread's to try; only the connection's are
    // scanned here then.
    const bool pattern = PatternSearch();
    std::size_t &frontier = pattern ? connectionFrontier_ : frontier_;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    const std::size_t first = list_.Rows().First();
    while (frontier > first) {
        const std::size_t stored = --frontier;
        if (onlyConnection_ != 0 && InConnection(stored)) {
            connectionRows_.AddScanned(stored);
        }
        if (!pattern && Active() && Kept(stored)) {
            matching_.AddScanned(stored);
        }
        bytes += list_.Rows().Bytes(stored).Size;
        if (++rows < kRowsBetweenClocks && bytes < kBytesBetweenClocks) {
            continue;
        }
        rows = 0;
        bytes = 0;
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    if (frontier <= first) {
        frontier = 0;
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
    // Every row goes to a pattern's thread, so that a search waiting for
    // the rows there were when it began is answered.
    if (PatternSearch() && !feedTimer_.isActive()) {
        feedTimer_.start(0, this);
    }
    if (onlyConnection_ != 0) {
        if (!InConnection(stored)) {
            return;
        }
        connectionRows_.AddArrived(stored);
        if (!Active()) {
            return;
        }
    }
    if (PatternSearch()) {
        return;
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
    connectionFrontier_ = 0;
    answeredTop_ = 0;
    sliceTimer_.stop();
    feedTimer_.stop();
    patterns_->RowsCleared();
    current_.reset();
    pending_.reset();
    replaced_.reset();
    CountLater();
}

// The oldest rows have gone: what was found among them goes, and a scan
// that has reached the first row kept is done.
void TRowFinder::OldestRowsDropped(std::size_t first)
{
    matching_.DropBelow(first);
    connectionRows_.DropBelow(first);
    if (frontier_ <= first) {
        frontier_ = 0;
    }
    if (connectionFrontier_ <= first) {
        connectionFrontier_ = 0;
    }
    if (frontier_ == 0 && connectionFrontier_ == 0) {
        sliceTimer_.stop();
    }
    if (current_ && current_->Stored < first) {
        current_.reset();
    }
    if (replaced_ && replaced_->Stored < first) {
        replaced_.reset();
    }
    if (pending_ && TryResolve()) {
        pending_.reset();
    }
    CountLater();
}

void TRowFinder::TakeAnswers()
{
    const std::size_t before = matching_.Count();
    const std::size_t first = list_.Rows().First();
    bool marks = false;
    for (const TPatternAnswer &answer : patterns_->TakeAnswers()) {
        for (std::size_t i = 0; i < answer.Stored.size(); ++i) {
            const std::size_t stored = answer.Stored[i];
            // A row that went while its answer was on its way.
            if (stored < first && answer.Kind != TPatternJob::TKind::Ranges) {
                if (answer.Kind == TPatternJob::TKind::Arrived) {
                    answeredTop_ = stored + 1;
                }
                continue;
            }
            switch (answer.Kind) {
            case TPatternJob::TKind::Scan:
                if (InConnection(stored) && (answer.Matches[i] != 0) != Hiding()) {
                    matching_.AddScanned(stored);
                }
                frontier_ = stored;
                break;
            case TPatternJob::TKind::Arrived:
                if (InConnection(stored) && (answer.Matches[i] != 0) != Hiding()) {
                    matching_.AddArrived(stored);
                }
                if (answer.Matches[i] != 0) {
                    CountLater();
                }
                answeredTop_ = stored + 1;
                break;
            case TPatternJob::TKind::Ranges:
                // A row drawn without marks looks the same with none.
                marks |= !answer.Ranges[i].Text.empty() || (details_ && !answer.Ranges[i].Details.empty());
                break;
            }
        }
    }
    if (frontier_ <= first) {
        frontier_ = 0;
    }
    patterns_->Feed();
    if (filter_ != TFilter::AllRows && matching_.Count() != before) {
        memo_.ShownRowsChanged();
    }
    if (marks || patterns_->RetryRefused()) {
        // Draws the rows in sight again with what they match, asking for
        // those not asked for yet.
        memo_.SetHighlights(this);
    }
    if (pending_ && TryResolve()) {
        pending_.reset();
    }
    emit CountChanged();
}

void TRowFinder::CountLater()
{
    if (!countTimer_.isActive()) {
        countTimer_.start(kCountInterval, this);
    }
}

// ---- marks in the rows in sight

// A pattern's marks are those its thread has told of; a row it has not
// told of yet is asked, and drawn again once it has.
void TRowFinder::TextMatches(std::size_t stored, std::vector<TTextRange> &out) const
{
    if (!PatternSearch()) {
        matcher_.TextMatches(list_.Rows(), stored, out);
    } else if (KnownToMatch(stored) != false) {
        if (const TPatternRows::TRanges *ranges = patterns_->Ranges(stored)) {
            out.insert(out.end(), ranges->Text.begin(), ranges->Text.end());
        } else {
            patterns_->Request(stored);
        }
    }
}

void TRowFinder::DetailsMatches(std::size_t stored, std::vector<TTextRange> &out) const
{
    if (!details_) {
        return;
    }
    if (!PatternSearch()) {
        matcher_.DetailsMatches(list_.Rows(), stored, out);
    } else if (KnownToMatch(stored) != false) {
        if (const TPatternRows::TRanges *ranges = patterns_->Ranges(stored)) {
            out.insert(out.end(), ranges->Details.begin(), ranges->Details.end());
        } else {
            patterns_->Request(stored);
        }
    }
}
