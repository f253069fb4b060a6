#pragma once

#include <vintrel_find/RowMatcher.h>

#include <vintrel_list/ListRows.h>
#include <vintrel_list/MatchingRows.h>
#include <vintrel_list/MemoLines.h>
#include <vintrel_list/RowHighlights.h>

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TMemo;
class TPatternRows;

// Finds a text among the rows of a list, as the user types it, and keeps
// count of the rows that match while more arrive. The rows are scanned from
// the newest down in slices of a few milliseconds between the window's
// other work, so that a list of millions never stalls it; rows that arrive
// meanwhile are tested as they come. What the scan finds is kept, four
// bytes a matching row, and is what the list shows while it is filtered.
// Hiding the rows that match keeps the other rows instead, four bytes a
// row shown; matches cannot be moved to then, since none is in sight.
//
// A pattern is never tried on this thread: one try on a long row can take
// longer than a frame and cannot be cut short. Its rows go to a thread of
// its own (TPatternRows), and the answers come back as they are found, the
// rows that arrive first, then the scan's; a row that arrives shows in a
// filter once its answer is in, a little later than a text's. Where a
// pattern matches in a row is asked of the same thread, for the rows in
// sight and the match selected, and marked or selected when it is known.
// Main thread only.
class TRowFinder : public QObject, private TMemoLinesObserver, private TRowHighlights {
    Q_OBJECT

public:
    // Which rows the list shows while something is to be found.
    enum class TFilter { AllRows, OnlyMatching, HideMatching };

    explicit TRowFinder(TMemo &memo);
    ~TRowFinder() override;
    TRowFinder(const TRowFinder &) = delete;
    TRowFinder &operator=(const TRowFinder &) = delete;

    // Finds text, the first match from the caret down, or from the start of
    // the match found so far, so that typing more keeps the match if it
    // still matches. An empty text finds nothing, and so does a pattern
    // that does not compile. A search that finds nothing leaves no match
    // selected.
    void Find(const TFindText &what);
    void Find(const QString &text, bool matchCase) { Find(TFindText{text, matchCase, false}); }
    // The next match down (older rows), or up; past either end the search
    // goes on from the other.
    void Next();
    void Previous();
    // Shows only the rows that match, or every row again.
    void SetFilterOn(bool on) { SetFilter(on ? TFilter::OnlyMatching : TFilter::AllRows); }
    bool FilterOn() const { return filter_ == TFilter::OnlyMatching; }
    void SetFilter(TFilter filter);
    TFilter Filter() const { return filter_; }
    // Stops finding: every row is shown again, nothing is marked, and the
    // match stays selected. Only one connection's rows stay so.
    void Stop();
    // Shows only the rows of one connection, or every connection's for 0:
    // one more condition besides what is found, and the rows shown while
    // nothing is.
    void SetOnlyConnection(std::uint32_t connection);
    std::uint32_t OnlyConnection() const { return onlyConnection_; }

    // The rows that match, so far.
    std::size_t MatchCount() const;
    // Which of them, from the top, holds the match selected; none while
    // the scan has not reached it or nothing is selected. Matches that
    // arrive above it are not counted until the user moves onto one,
    // so that the number stays as rows arrive.
    std::optional<std::size_t> CurrentNumber() const;
    // Whether the scan of the rows there were at the start goes on; for a
    // pattern, also while a search or where the rows near the match
    // selected match waits for the pattern's thread.
    bool Scanning() const;
    bool Active() const { return !matcher_.Empty(); }
    // Why the pattern being found does not compile; empty if it does.
    QString PatternError() const { return matcher_.PatternError(); }
    qsizetype PatternErrorOffset() const { return matcher_.PatternErrorOffset(); }
    // What the rows found take: four bytes a matching row, or while
    // matching rows are hidden a row shown.
    std::size_t MemoryBytes() const { return matching_.MemoryBytes() + connectionRows_.MemoryBytes(); }

signals:
    // The count, the match or the scan's progress has changed.
    void CountChanged();
    // The pattern's thread has answers waiting; for the finder alone.
    void AnswersWaiting(QPrivateSignal);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // A match in a row: in its gutter (time and connection) or its text.
    struct TMatch {
        bool InDetails = false;
        int From = 0;
        int To = 0;
        // Gutter matches come first, then the text's, left to right.
        bool operator<(const TMatch &other) const
        {
            return InDetails != other.InDetails ? InDetails : From < other.From;
        }
    };
    enum class TDirection { Down, Up };
    enum class TKnown { Found, None, NotYet };
    // Where a search waits until the scan has gone far enough.
    struct TSearch {
        TDirection Direction = TDirection::Down;
        std::size_t Stored = 0;
        // Down: the first match at or past Key in Stored; up: the last
        // before it.
        TMatch Key;
        bool Inclusive = true;
        // The rows there were when the search began.
        std::size_t Top = 0;
    };
    struct TCurrent {
        std::size_t Stored = 0;
        TMatch Match;
    };

    void RowAdded(std::size_t stored) override;
    void RowsCleared() override;
    void OldestRowsDropped(std::size_t first) override;
    void TextMatches(std::size_t stored, std::vector<TTextRange> &out) const override;
    void DetailsMatches(std::size_t stored, std::vector<TTextRange> &out) const override;

    void Restart();
    // Whether the rows the index keeps: those that match, or while hiding
    // those that do not.
    bool Kept(std::size_t stored) const
    {
        return InConnection(stored) && matcher_.Matches(list_.Rows(), stored) != Hiding();
    }
    bool InConnection(std::size_t stored) const
    {
        return onlyConnection_ == 0 || list_.Rows().Details(stored).Connection == onlyConnection_;
    }
    // Whether rows are scanned and tested as they come: something is to be
    // found, or only one connection's rows are shown.
    bool Scans() const { return Active() || onlyConnection_ != 0; }
    // What the list shows: the rows kept while a filter is on, else the
    // connection's rows, else every row.
    const TMatchingRows *ShownFilter() const;
    bool Hiding() const { return filter_ == TFilter::HideMatching; }
    bool PatternSearch() const { return Active() && matcher_.IsPattern(); }
    // Rows below this have been tested, from the frontier up: every row for
    // a text, those the pattern's thread has answered for a pattern.
    std::size_t AnsweredTop() const;
    // Whether a tested row matches; none for a row not tested yet.
    std::optional<bool> KnownToMatch(std::size_t stored) const;
    // The answers of the pattern's thread.
    void TakeAnswers();
    // Asks where the rows next to a match match, so that moving on is at once.
    void FetchNeighbours(std::size_t stored);
    // Leaves the caret where the match was selected, and nothing selected.
    void Deselect(const TCurrent &was);
    void Move(TDirection direction);
    void ScanSlice();
    void Search(const TSearch &search);
    // Goes as far as the scan allows; true once the search has ended.
    bool TryResolve();
    // The newest matching row at or below stored, or the oldest at or
    // above it, if the rows scanned so far tell.
    TKnown MatchAtOrBelow(std::ptrdiff_t stored, std::size_t &found) const;
    TKnown MatchAtOrAbove(std::size_t stored, std::size_t &found) const;
    const std::vector<TMatch> &RowMatches(std::size_t stored) const;
    // The same, or for a pattern nullptr while its thread has not told.
    const std::vector<TMatch> *KnownMatches(std::size_t stored) const;
    void Select(std::size_t stored, const TMatch &match);
    // Where a search starts when the selection is not the match found.
    TSearch FromCaret(TDirection direction) const;
    bool SelectionIsCurrent() const { return current_ && SelectionIs(*current_); }
    bool SelectionIs(const TCurrent &match) const;
    // Matches that arrived above every numbered one.
    std::size_t Unnumbered() const;
    void CountLater();

    TMemo &memo_;
    TListRows list_;
    TRowMatcher matcher_;
    TFindText what_;
    bool details_ = false;
    TFilter filter_ = TFilter::AllRows;
    // The rows that match, or while hiding those that do not.
    TMatchingRows matching_;
    // While only one connection's rows are shown: every row of it.
    std::uint32_t onlyConnection_ = 0;
    TMatchingRows connectionRows_;
    // Rows below this have not been scanned yet, 0 once none is left (the
    // rows kept end at the store's First()); rows from the matching rows'
    // top on are tested as they arrive.
    std::size_t frontier_ = 0;
    // A pattern's: the rows handed to its thread and what it has answered,
    // also while the view is drawn.
    std::unique_ptr<TPatternRows> patterns_;
    std::size_t answeredTop_ = 0;
    // While a pattern is found among one connection's rows: the rows of
    // the connection below this are still to be scanned.
    std::size_t connectionFrontier_ = 0;
    std::optional<TCurrent> current_;
    // How many matches had arrived when the numbers were last counted from
    // the top; those that came since are above every numbered one.
    std::size_t numberedArrivals_ = 0;
    std::optional<TSearch> pending_;
    // The match selected before the search now pending; deselected if it
    // finds nothing.
    std::optional<TCurrent> replaced_;
    QBasicTimer sliceTimer_;
    QBasicTimer countTimer_;
    // Rows that arrive for a pattern go over together, once a turn of the
    // event loop.
    QBasicTimer feedTimer_;
    mutable std::vector<TMatch> rowMatches_;
    mutable std::vector<TTextRange> ranges_;
};
