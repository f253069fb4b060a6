#pragma once

#include <vintrel_list/MemoLines.h>
#include <vintrel_list/RowDetails.h>
#include <vintrel_list/RowHighlights.h>
#include <vintrel_list/RowTints.h>
#include <vintrel_list/ShownRows.h>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class THeldView;
class TMemoCopy;
class TMemoSelection;
class TQuietScrollBar;
class TRowLayout;
class TRowMetrics;
class TRowPainter;

// A read-only list of text rows, newest at the top. The user can scroll,
// place the caret, select and copy, but not change anything. Only the rows
// in sight are laid out and drawn, so its cost does not grow with the list.
class TMemo : public QAbstractScrollArea, private TMemoLinesObserver {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    TMemoLines &Lines() { return lines_; }
    const TMemoLines &Lines() const { return lines_; }

    bool ReadOnly() const { return true; }
    TMemoPosition CaretPosition() const;
    TMemoPosition AnchorPosition() const;
    bool HasSelection() const;
    // The columns of the caret row's gutter selected, while details show
    // and no text is selected; none if nothing of a gutter is.
    std::optional<TTextRange> GutterSelection() const;
    // Selects from anchor to caret, the caret where the user would see it.
    void SetSelection(TMemoPosition anchor, TMemoPosition caret);
    // The selected rows joined by line breaks, as they were inserted.
    QString SelectedText() const;
    bool AllSelected() const;
    // The place under a point of the viewport.
    TMemoPosition PositionAt(QPoint point) const;
    int FirstVisibleRow() const;
    int RowHeight() const;
    // Where the caret is drawn, in viewport coordinates.
    QRect CaretRect() const;
    // Where the character at position is drawn, in viewport coordinates.
    QRect CharacterRect(TMemoPosition position) const;
    // Whether rows have arrived that the view does not show yet; it shows
    // them with the next display frame.
    bool RowsPending() const;
    // How often the viewport has been painted.
    std::uint64_t PaintCount() const { return paintCount_; }
    // The display's frame, in milliseconds: the view is drawn at most once
    // in it.
    int FrameInterval() const;
    // Row row as shown, counted from the top.
    QString ShownRow(int row) const { return RowText(row); }
    const TShownRows &ShownRows() const { return rows_; }

    // Told of every row that arrives, before the list looks at it, and of
    // every clear: a filter keeps up with the rows here. Must outlive the
    // list or be unset first.
    void SetRowWatcher(TMemoLinesObserver *watcher) { watcher_ = watcher; }
    // Shows only the rows of filter, newest first, or every row for nullptr;
    // again after the filter has started over. The caret and the selection
    // move onto rows still shown.
    void SetRowFilter(const TMatchingRows *filter);
    // The filter shown has more rows, at the top or at the bottom: they are
    // shown with the next display frame.
    void ShownRowsChanged();
    // What to mark in the rows in sight, or nothing for nullptr.
    void SetHighlights(const TRowHighlights *highlights);
    // Which rows in sight to tint, or none for nullptr; set again when they
    // have changed. Must outlive the list or be unset first.
    void SetRowTints(const TRowTints *tints);
    // Rows marked for a warning, tinted over any other tint; the same terms.
    void SetRowMarks(const TRowTints *marks);

    // Holding the view: rows that arrive come in above the rows in sight,
    // which stay where they are. Kept still, it holds wherever the view is,
    // the top included.
    bool KeptStill() const;
    void SetKeptStill(bool on);
    // "Keep View Still", checkable, Scroll Lock. Qt takes Scroll Lock for a
    // modifier, never a shortcut: the list toggles it from its own key
    // presses, and the window passes on those that reach it.
    QAction *KeepViewStillAction() const { return keepStill_; }
    // Rows that have come in above the view since it was kept still, and
    // are above it still: scrolling up towards them shows them.
    std::size_t HeldArrivals() const;
    // While the find bar is open it holds the view too; only while rows are
    // filtered, a view at the very top shows the rows that arrive.
    void SetHeldByFind(bool held);
    // Whether rows that arrive now come in above the view.
    bool ViewHeld() const;

    // Who sent each row and when: off by default. While shown, each row
    // starts with a gutter of its time and connection, hovering a row tells
    // more, and Copy puts the time and connection in front of each row.
    bool DetailsShown() const { return detailsShown_; }
    void SetDetailsShown(bool shown);
    // "Show Details", checkable, Ctrl+D anywhere in the window.
    QAction *ShowDetailsAction() const { return showDetails_; }
    // Adds action to the end of the context menu, below "Show Details", and
    // makes its shortcut work while the list is in its window.
    void AddMenuAction(QAction *action);
    // Where the tooltip learns about connections; must outlive the list.
    void SetConnectionFacts(const TConnectionFacts *facts) { facts_ = facts; }
    // The tooltip text of a row: empty for a row without details.
    QString RowDetailsText(int row) const;
    // What Copy puts on the clipboard.
    QString CopiedText() const;
    // The memory the rows and a copy of them may take together, the
    // process's budget for rows; unlimited unless set. A copy may take what
    // the rows leave of it, and at least kCopyShareOfBudget of it, so that a
    // few rows of a full list can still be copied. A larger selection is not
    // copied.
    static constexpr std::size_t kCopyShareOfBudget = 64;  // a 64th
    void SetCopyBudget(std::size_t bytes);

signals:
    void DetailsShownChanged(bool shown);
    void KeptStillChanged(bool on);
    // While kept still, once a display frame that brought rows, and as the
    // view scrolls.
    void HeldArrivalsChanged(std::size_t count);
    // Copy left the clipboard as it was: the selection's length characters
    // would take more than the copy's budget.
    void CopyTooLarge(std::size_t length);
    // Every row has just gone, told right after the watcher and before the
    // view is drawn again: stored numbers start again from 0.
    void Cleared();

public slots:
    void SelectAll();
    void Copy();

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Room between the frame and the text, as text editors leave it.
    static constexpr int kLeftMargin = 4;
    static constexpr int kTopMargin = 2;
    static constexpr int kCaretWidth = 1;

    // A search reads the selection and selects what it found through its
    // own narrow view of the list.
    friend class TListRows;
    const TMemoSelection &Selection() const { return *selection_; }
    // Selects columns [from, to) of a row that is shown, by its stored
    // number, and brings it into sight.
    void SelectInStoredRow(std::size_t stored, int from, int to);
    // Selects columns [from, to) of a shown row's gutter, what a find matched
    // in its time or connection: the row's text stays unselected, the caret
    // at its start.
    void SelectInStoredGutter(std::size_t stored, int from, int to);

    void RowAdded(std::size_t stored) override;
    void RowsCleared() override;
    void OldestRowsDropped(std::size_t first) override;
    // Rows that arrive are shown with the next display frame.
    void ScheduleFrame();
    void ApplyChanges();
    // The rows that came in at the top went above the view: it moves down
    // with the rows it shows, its first row to top.
    void KeepRowsInSight(int top, int added);
    void TakeRowsAsShown();
    void UpdateScrollBars();
    void UpdateMetrics();
    void PaintFrame();

    QString RowText(int row) const;
    // The row laid out, kept while it is in sight so that a repaint does not
    // shape it again.
    const TRowLayout &LayoutOf(int row) const;
    int VisibleRows() const;
    // The row drawn at the top: rows not yet shown sit above it.
    int ShownTop() const;
    QPointF RowOrigin(int row) const;
    // Where the text of a row starts, past the margin and any gutter.
    int TextLeft() const;
    void UpdateGutterWidth();
    void ShowDetailsTip(const QPoint &viewportPoint, const QPoint &globalPoint);
    // A row's tooltip stays only while its row is where it was asked for.
    void KeepDetailsTipOnItsRow();

    void MoveCaret(TMemoPosition to, bool keepAnchor);
    void MoveCaretVertically(int rows, bool keepAnchor);
    // After the selection has moved: into sight, and shown.
    void SelectionMoved();
    void EnsureCaretVisible();
    void CaretChanged();
    void SetPrimarySelection();
    void RestartBlinking();
    void AutoScroll();
    // Where a menu opened from the keyboard appears, in global coordinates.
    QPoint ContextMenuPointAtCaret() const;
    bool SelectionShown() const;

    TMemoLines lines_;
    TShownRows rows_;
    std::unique_ptr<TMemoSelection> selection_;
    std::unique_ptr<TRowMetrics> metrics_;
    // Draws the rows in sight and keeps them laid out.
    std::unique_ptr<TRowPainter> painter_;
    // What Copy takes, within its budget.
    std::unique_ptr<TMemoCopy> copy_;
    qreal widest_ = 0;
    // Where Up and Down keep the caret, across rows that are shorter.
    qreal desiredX_ = -1;
    // The rows shown against the last frame, whether the view is held, and
    // the rows held above it.
    std::unique_ptr<THeldView> held_;
    TMemoLinesObserver *watcher_ = nullptr;
    const TRowHighlights *highlights_ = nullptr;
    QBasicTimer frameTimer_;
    QElapsedTimer sincePaint_;
    // Since the last frame that took rows in, painted or still to be.
    QElapsedTimer sinceFrame_;
    std::uint64_t paintCount_ = 0;
    // Counts clears, so that a primary selection made before one is empty.
    unsigned generation_ = 0;
    bool menuOpen_ = false;
    bool caretShown_ = true;
    bool dragging_ = false;
    // The last double-click, which a third click may follow.
    bool doubleClicked_ = false;
    quint64 doubleClickTime_ = 0;
    QPoint doubleClickPoint_;
    QPoint dragPoint_;
    QBasicTimer blinkTimer_;
    // Since the caret last moved or the list took the focus.
    QElapsedTimer sinceInput_;
    QBasicTimer scrollTimer_;
    QAction *showDetails_ = nullptr;
    QAction *keepStill_ = nullptr;
    // The view is moving with the rows it shows: nothing needs drawing.
    bool followingRows_ = false;
    TQuietScrollBar *verticalBar_ = nullptr;
    std::vector<QAction *> menuActions_;
    const TConnectionFacts *facts_ = nullptr;
    bool detailsShown_ = false;
    // The highest connection number among the rows; the gutter has room
    // for its digits.
    std::uint32_t highestConnection_ = 0;
    int gutterWidth_ = 0;
    // The stored row a details tooltip shown tells of, -1 for none, and
    // where in the viewport it was asked for.
    std::ptrdiff_t tipStored_ = -1;
    QPoint tipPoint_;
    QString tipText_;
    // What a find selected in a gutter, until the selection moves.
    std::ptrdiff_t gutterSelectedStored_ = -1;
    TTextRange gutterSelected_;
};
