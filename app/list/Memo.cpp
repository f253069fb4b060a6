#include <vintrel_list/Memo.h>

#include <vintrel_shown/ShownText.h>
#include "LazyTextMimeData.h"
#include "MemoAccessible.h"
#include "QuietScrollBar.h"
#include "RowLayout.h"
#include "RowMetrics.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QScroller>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Room between the frame and the text, as text editors leave it.
constexpr int kLeftMargin = 4;
constexpr int kTopMargin = 2;
constexpr int kCaretWidth = 1;

QColor FoundColour()
{
    return {255, 214, 0, 160};
}

// A copy takes two bytes a character for the text the clipboard holds, and
// up to three more for the UTF-8 made of it when it is pasted.
constexpr std::size_t kCopyBytesPerCharacter = 5;
// Room for a copied row's "HH:MM:SS.mmm<TAB>#N<TAB>" and its line break.
constexpr std::size_t kCopiedDetailsLength = 32;

// A character of a details copy: what the list shows in its place, so that
// a row stays one line of three columns.
char16_t CopiedCharacter(char16_t code)
{
    if (code == u'\t') {
        return u'\u2409';  // SYMBOL FOR HORIZONTAL TABULATION
    }
    switch (ShownAs(code)) {
    case TShown::Picture:
        return static_cast<char16_t>(PlainTextPicture(code));
    case TShown::Replacement:
        return static_cast<char16_t>(kReplacementCharacter);
    default:
        return code;
    }
}

}  // namespace

TMemo::TMemo(QWidget *parent) : QAbstractScrollArea(parent), lines_(*this), rows_(lines_.Store()), selection_(rows_)
{
    InstallMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The vertical bar's range grows with every frame that brings rows.
    verticalBar_ = new TQuietScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(verticalBar_);
    setHorizontalScrollBar(new TQuietScrollBar(Qt::Horizontal, this));
    verticalScrollBar()->setSingleStep(1);
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    showDetails_ = new QAction(tr("Show Details"), this);
    showDetails_->setCheckable(true);
    showDetails_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    showDetails_->setShortcutContext(Qt::WindowShortcut);
    showDetails_->setShortcutVisibleInContextMenu(true);
    connect(showDetails_, &QAction::toggled, this, &TMemo::SetDetailsShown);
    addAction(showDetails_);
    keepStill_ = new QAction(tr("Keep View Still"), this);
    keepStill_->setCheckable(true);
    keepStill_->setShortcut(QKeySequence(Qt::Key_ScrollLock));
    keepStill_->setShortcutContext(Qt::WindowShortcut);
    keepStill_->setShortcutVisibleInContextMenu(true);
    connect(keepStill_, &QAction::toggled, this, &TMemo::SetKeptStill);
    addAction(keepStill_);
    UpdateMetrics();
}

TMemo::~TMemo() = default;

// ---- rows arriving and going

void TMemo::RowAdded(std::size_t stored)
{
    // Whoever watches the rows, a filter among them, sees each first.
    if (watcher_ != nullptr) {
        watcher_->RowAdded(stored);
    }
    const qreal width = metrics_->Width(lines_.Store().Bytes(stored));
    widest_ = std::max(widest_, width);
    const std::uint32_t connection = lines_.Store().Details(stored).Connection;
    if (connection > highestConnection_) {
        highestConnection_ = connection;
        UpdateGutterWidth();
    }
    if (arrivals_.RowArrived(rows_.ArrivedAtTop())) {
        // A held view keeps the caret where it is, on its row.
        if (!ViewHeld()) {
            selection_.TopRowArrived();
        }
        ScheduleFrame();
    }
}

void TMemo::ShownRowsChanged()
{
    if (arrivals_.Changed(rows_.Count(), rows_.ArrivedAtTop())) {
        ScheduleFrame();
    }
}

// However fast rows arrive, the view is drawn at most once a display frame;
// after a quiet frame a row is shown on the next turn of the event loop. A
// frame that has taken rows in and whose paint is still to come counts as
// drawn: rows that come meanwhile wait for the next frame, rather than bring
// a second paint close behind the first.
void TMemo::ScheduleFrame()
{
    if (!arrivals_.StartPending()) {
        return;
    }
    const int interval = FrameInterval();
    const qint64 since = std::min(sincePaint_.isValid() ? sincePaint_.elapsed() : interval,
                                  sinceFrame_.isValid() ? sinceFrame_.elapsed() : interval);
    if (since >= interval) {
        QMetaObject::invokeMethod(this, &TMemo::ApplyChanges, Qt::QueuedConnection);
    } else {
        frameTimer_.start(static_cast<int>(interval - since), Qt::PreciseTimer, this);
    }
}

int TMemo::FrameInterval() const
{
    constexpr qreal kUnknownRate = 60;
    const QScreen *shownOn = screen();
    const qreal rate = shownOn != nullptr && shownOn->refreshRate() >= 1 ? shownOn->refreshRate() : kUnknownRate;
    // Rounded up: a frame a little long keeps the paints within the rate.
    return std::max(1, static_cast<int>(std::ceil(1000 / rate)));
}

void TMemo::RowsCleared()
{
    if (watcher_ != nullptr) {
        watcher_->RowsCleared();
    }
    selection_.RowsCleared();
    widest_ = 0;
    highestConnection_ = 0;
    UpdateGutterWidth();
    desiredX_ = -1;
    ++generation_;
    ForgetLayouts();
    TakeRowsAsShown();
    if (arrivals_.ForgetHeld() && keptStill_) {
        emit HeldArrivalsChanged(0);
    }
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    CaretChanged();
}

// The rows shown have changed all at once: none waits to come in at the top
// with the next frame, and the view is drawn afresh.
void TMemo::TakeRowsAsShown()
{
    arrivals_.TakeAsShown(rows_.Count(), rows_.ArrivedAtTop());
    frameTimer_.stop();
}

// Also when the filter is the same but has started over.
void TMemo::SetRowFilter(const TMatchingRows *filter)
{
    if (filter == nullptr && rows_.Filter() == nullptr) {
        return;
    }
    rows_.SetFilter(filter);
    selection_.KeepToShownRows();
    ++generation_;
    desiredX_ = -1;
    TakeRowsAsShown();
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    CaretChanged();
}

void TMemo::ApplyChanges()
{
    const int count = rows_.Count();
    const std::size_t arrived = rows_.ArrivedAtTop();
    if (!arrivals_.Pending() && !arrivals_.Changed(count, arrived)) {
        return;
    }
    frameTimer_.stop();
    sinceFrame_.start();
    const bool held = ViewHeld();
    const TRowArrivals::TFrame frame = arrivals_.Show(count, arrived);
    const int added = frame.added;
    UpdateScrollBars();
    if (added > 0 && held) {
        KeepRowsInSight(added);
        // Rows a filter found may have come in below as well.
        if (frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
            viewport()->update();
        }
        return;
    }
    if (added == 0) {
        // Rows found by a filter come in below: drawn only if in sight.
        if (frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
            viewport()->update();
        }
        return;
    }
    // Rows a filter found below, where the moved pixels show what was there
    // before, are drawn with the rest.
    if (added < 0 || added >= VisibleRows() || frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
        viewport()->update();
        return;
    }
    // The rows in sight move down, whether the view is at the top or further
    // down: the pixels move with them, and only the rows that come in at the
    // top are drawn. A caret that stays at the very start was drawn one row
    // further down.
    const int height = metrics_->RowHeight();
    const bool caretAtStart = !HasSelection() && CaretPosition() == TMemoPosition{};
    viewport()->scroll(0, added * height);
    viewport()->update(0, 0, viewport()->width(), kTopMargin + (added + (caretAtStart ? 1 : 0)) * height);
}

void TMemo::KeepRowsInSight(int added)
{
    // Past a list shorter than the view there is nowhere above to put them.
    const int from = verticalBar_->value();
    followingRows_ = true;
    verticalBar_->SetValueAsRowsArrive(from + added);
    followingRows_ = false;
    if (verticalBar_->value() != from + added) {
        viewport()->update();
    }
    if (keptStill_) {
        arrivals_.Hold(added);
        emit HeldArrivalsChanged(HeldArrivals());
    }
}

std::size_t TMemo::HeldArrivals() const
{
    return arrivals_.HeldAbove(FirstVisibleRow());
}

bool TMemo::ViewHeld() const
{
    if (keptStill_) {
        return true;
    }
    // Filtered, only matches arrive: at the very top the user watches for
    // them.
    return heldByFind_ && (rows_.Filter() == nullptr || FirstVisibleRow() > 0);
}

void TMemo::SetKeptStill(bool on)
{
    if (on == keptStill_) {
        return;
    }
    // Rows that arrived while held stay above the view; from here on the
    // list moves as it did, from where it is.
    if (!on && arrivals_.Pending()) {
        ApplyChanges();
    }
    keptStill_ = on;
    arrivals_.ForgetHeld();
    keepStill_->setChecked(on);
    emit KeptStillChanged(on);
}

void TMemo::SetHeldByFind(bool held)
{
    if (held == heldByFind_) {
        return;
    }
    if (!held && arrivals_.Pending()) {
        ApplyChanges();
    }
    heldByFind_ = held;
    // The match found stays in sight as the bar closes.
    if (!held && HasSelection()) {
        EnsureCaretVisible();
    }
}

void TMemo::UpdateScrollBars()
{
    const int visible = VisibleRows();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, rows_.Count() - visible));
    vertical->setPageStep(visible);
    const int contentWidth = static_cast<int>(std::ceil(widest_)) + TextLeft() + kLeftMargin + kCaretWidth;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(std::max(1, metrics_->RowHeight()));
}

void TMemo::UpdateMetrics()
{
    // The layouts refer to the metrics they were made with.
    ForgetLayouts();
    metrics_ = std::make_unique<TRowMetrics>(font());
    gutterWidth_ = 0;
    UpdateGutterWidth();
    widest_ = 0;
    const TRowStore &store = lines_.Store();
    for (std::size_t stored = 0; stored < store.Count(); ++stored) {
        widest_ = std::max(widest_, metrics_->Width(store.Bytes(stored)));
    }
    UpdateScrollBars();
    viewport()->update();
}

// ---- positions

int TMemo::RowHeight() const
{
    return metrics_->RowHeight();
}

int TMemo::VisibleRows() const
{
    return std::max(1, (viewport()->height() - kTopMargin) / metrics_->RowHeight());
}

int TMemo::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

QString TMemo::RowText(int row) const
{
    return lines_.Store().Row(rows_.StoredOf(row));
}

int TMemo::ShownTop() const
{
    return arrivals_.ShownTop(FirstVisibleRow(), rows_.ArrivedAtTop());
}

const TRowLayout &TMemo::LayoutOf(int row) const
{
    const bool inList = row >= 0 && row < rows_.Count();
    const std::ptrdiff_t stored = inList ? static_cast<std::ptrdiff_t>(rows_.StoredOf(row)) : -1;
    std::unique_ptr<TRowLayout> &layout = layouts_[stored];
    if (layout == nullptr) {
        layout = std::make_unique<TRowLayout>(inList ? RowText(row) : QString(), *metrics_);
    }
    return *layout;
}

void TMemo::ForgetLayouts()
{
    layouts_.clear();
}

QPointF TMemo::RowOrigin(int row) const
{
    return {static_cast<qreal>(TextLeft() - horizontalScrollBar()->value()),
            static_cast<qreal>(kTopMargin + (row - ShownTop()) * metrics_->RowHeight())};
}

TMemoPosition TMemo::PositionAt(QPoint point) const
{
    if (rows_.Count() == 0) {
        return {};
    }
    const int offset = point.y() - kTopMargin;
    const int rowsDown =
        offset < 0 ? -((-offset + metrics_->RowHeight() - 1) / metrics_->RowHeight()) : offset / metrics_->RowHeight();
    const int row = std::clamp(ShownTop() + rowsDown, 0, rows_.Count() - 1);
    const TRowLayout &layout = LayoutOf(row);
    const qreal x = point.x() - RowOrigin(row).x();
    return {row, static_cast<int>(layout.ColumnAt(x))};
}

QRect TMemo::CaretRect() const
{
    QRect rect = CharacterRect(CaretPosition());
    rect.setWidth(kCaretWidth);
    return rect;
}

QRect TMemo::CharacterRect(TMemoPosition position) const
{
    const QPointF origin = RowOrigin(position.Row);
    if (rows_.Count() == 0) {
        return {static_cast<int>(origin.x()), static_cast<int>(origin.y()), kCaretWidth, metrics_->RowHeight()};
    }
    const TRowLayout &layout = LayoutOf(position.Row);
    const qreal left = layout.X(position.Column);
    const qreal right = position.Column < layout.Length() ? layout.X(position.Column + 1) : left + kCaretWidth;
    const int x = static_cast<int>(std::floor(origin.x() + left));
    return {x,
            static_cast<int>(origin.y()),
            std::max(kCaretWidth, static_cast<int>(std::ceil(origin.x() + right)) - x),
            metrics_->RowHeight()};
}

// ---- selection

void TMemo::SetSelection(TMemoPosition anchor, TMemoPosition caret)
{
    selection_.Select(anchor, caret);
    SelectionMoved();
}

void TMemo::SelectAll()
{
    if (rows_.Count() == 0) {
        return;
    }
    selection_.SelectAll();
    desiredX_ = -1;
    CaretChanged();
    SetPrimarySelection();
}

void TMemo::Copy()
{
    if (!HasSelection()) {
        return;
    }
    // The clipboard holds the text until another program takes it, and makes
    // a copy of it for each paste: a selection of millions of rows could take
    // more memory than the process has.
    const std::size_t length = CopiedLength();
    if (!CopyFits(length)) {
        emit CopyTooLarge(length);
        return;
    }
    QGuiApplication::clipboard()->setText(CopiedText());
}

bool TMemo::DetailsCopy() const
{
    return detailsShown_ && AnchorPosition().Row != CaretPosition().Row;
}

std::size_t TMemo::CopiedLength() const
{
    std::size_t length = selection_.LengthBetween(selection_.Anchor(), selection_.Caret());
    if (DetailsCopy()) {
        const auto rows = static_cast<std::size_t>(std::abs(AnchorPosition().Row - CaretPosition().Row) + 1);
        length += rows * kCopiedDetailsLength;
    }
    return length;
}

bool TMemo::CopyFits(std::size_t length) const
{
    const std::size_t rows = lines_.MemoryBytes();
    const std::size_t left = rows < copyBudget_ ? copyBudget_ - rows : 0;
    return length <= std::max(left, copyBudget_ / kCopyShareOfBudget) / kCopyBytesPerCharacter;
}

// What you see is what you copy. With details shown, a selection over
// several rows puts each row's part after its time and connection, its
// control characters (TAB included) as their pictures, so that each row
// pastes as one line of three columns. Within one row, and with details
// hidden, the text as it was inserted.
QString TMemo::CopiedText() const
{
    if (!DetailsCopy()) {
        return SelectedText();
    }
    const TRowStore &store = lines_.Store();
    QString text;
    text.reserve(static_cast<qsizetype>(CopiedLength()));
    selection_.ForEachPartBetween(selection_.Anchor(), selection_.Caret(), [&](const TMemoSelection::TRowPart &part) {
        text += RowDetailsCopyPrefix(store.Details(part.Stored));
        const qsizetype at = text.size();
        const auto length = static_cast<qsizetype>(part.To - part.From);
        text.resize(at + length);
        char16_t *out = reinterpret_cast<char16_t *>(text.data()) + at;
        TRowStore::CopyOut(part.Bytes, part.From, part.To, out);
        std::transform(out, out + length, out, CopiedCharacter);
        if (!part.Last) {
            text += u'\n';
        }
    });
    return text;
}

void TMemo::SetHighlights(const TRowHighlights *highlights)
{
    highlights_ = highlights;
    viewport()->update();
}

void TMemo::SetRowTints(const TRowTints *tints)
{
    tints_ = tints;
    viewport()->update();
}

void TMemo::SelectInStoredRow(std::size_t stored, int from, int to)
{
    if (arrivals_.Pending()) {
        ApplyChanges();
    }
    const int row = rows_.RowAtOrBelow(stored);
    if (row >= rows_.Count()) {
        return;
    }
    // The start first, then the end, so that both come into sight.
    MoveCaret({row, from}, false);
    SetSelection({row, from}, {row, to});
    SetPrimarySelection();
}

// ---- details

void TMemo::SetDetailsShown(bool shown)
{
    if (shown == detailsShown_) {
        return;
    }
    detailsShown_ = shown;
    showDetails_->setChecked(shown);
    if (!shown) {
        QToolTip::hideText();
    }
    UpdateScrollBars();
    viewport()->update();
    CaretChanged();
    emit DetailsShownChanged(shown);
}

int TMemo::TextLeft() const
{
    return kLeftMargin + (detailsShown_ ? gutterWidth_ : 0);
}

// Wide enough for the widest time and the highest connection number, at
// least three digits, and never narrower while rows stay: the text does not
// move as numbers grow.
void TMemo::UpdateGutterWidth()
{
    const QFontMetricsF metrics(font());
    const int digits = std::max(3, static_cast<int>(QString::number(highestConnection_).size()));
    const QString widest = RowDetailsWidestGutter(digits) + QStringLiteral("  ");
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(widest)));
    if (width == gutterWidth_) {
        return;
    }
    gutterWidth_ = lines_.Count() == 0 ? width : std::max(width, gutterWidth_);
    if (detailsShown_) {
        ForgetLayouts();
        UpdateScrollBars();
        viewport()->update();
    }
}

QString TMemo::RowDetailsText(int row) const
{
    if (row < 0 || row >= rows_.Count()) {
        return {};
    }
    return RowDetailsTip(lines_.Store().Details(rows_.StoredOf(row)), facts_);
}

void TMemo::ShowDetailsTip(const QPoint &viewportPoint, const QPoint &globalPoint)
{
    const int offset = viewportPoint.y() - kTopMargin;
    const int row = offset < 0 ? -1 : ShownTop() + offset / metrics_->RowHeight();
    const QString tip = offset < 0 || row >= rows_.Count() ? QString() : RowDetailsText(row);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    const QRect rowRect(0, static_cast<int>(RowOrigin(row).y()), viewport()->width(), metrics_->RowHeight());
    QToolTip::showText(globalPoint, tip, viewport(), rowRect);
}

// On X11 a selection is also the primary selection, for the middle button.
// It is put together only when another program asks, and is empty if the
// list has been cleared since.
void TMemo::SetPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !HasSelection()) {
        return;
    }
    clipboard->setMimeData(new TLazyTextMimeData([memo = QPointer<const TMemo>(this),
                                                  anchor = selection_.Anchor(),
                                                  caret = selection_.Caret(),
                                                  generation = generation_]() -> QString {
                               if (memo == nullptr || memo->generation_ != generation ||
                                   !memo->CopyFits(memo->selection_.LengthBetween(anchor, caret))) {
                                   return {};
                               }
                               return memo->selection_.TextBetween(anchor, caret);
                           }),
                           QClipboard::Selection);
}

bool TMemo::SelectionShown() const
{
    // The context menu acts on the selection, so it shows while the menu is
    // open too; and the match a find has selected shows while the user
    // types in the find bar.
    return hasFocus() || menuOpen_ || highlights_ != nullptr;
}

// ---- caret

void TMemo::MoveCaret(TMemoPosition to, bool keepAnchor)
{
    selection_.MoveCaret(to, keepAnchor);
    SelectionMoved();
}

void TMemo::SelectionMoved()
{
    desiredX_ = -1;
    EnsureCaretVisible();
    CaretChanged();
}

void TMemo::MoveCaretVertically(int rows, bool keepAnchor)
{
    if (rows_.Count() == 0) {
        return;
    }
    const TMemoPosition caret = CaretPosition();
    const qreal x = desiredX_ >= 0 ? desiredX_ : LayoutOf(caret.Row).X(caret.Column);
    const int row = std::clamp(caret.Row + rows, 0, rows_.Count() - 1);
    MoveCaret({row, static_cast<int>(LayoutOf(row).ColumnAt(x))}, keepAnchor);
    desiredX_ = x;
}

void TMemo::EnsureCaretVisible()
{
    if (arrivals_.Pending()) {
        ApplyChanges();
    }
    const TMemoPosition caret = CaretPosition();
    QScrollBar *vertical = verticalScrollBar();
    const int visible = VisibleRows();
    if (caret.Row < vertical->value()) {
        vertical->setValue(caret.Row);
    } else if (caret.Row >= vertical->value() + visible) {
        vertical->setValue(caret.Row - visible + 1);
    }
    QScrollBar *horizontal = horizontalScrollBar();
    const int x = static_cast<int>(std::floor(LayoutOf(caret.Row).X(caret.Column))) + TextLeft();
    if (x - TextLeft() < horizontal->value()) {
        horizontal->setValue(x - TextLeft());
    } else if (x + kCaretWidth + kLeftMargin > horizontal->value() + viewport()->width()) {
        horizontal->setValue(x + kCaretWidth + kLeftMargin - viewport()->width());
    }
}

void TMemo::CaretChanged()
{
    RestartBlinking();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, CaretPosition().Column);
        QAccessible::updateAccessibility(&moved);
        if (detailsShown_) {
            QAccessibleEvent described(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&described);
        }
    }
}

void TMemo::RestartBlinking()
{
    caretShown_ = true;
    sinceInput_.start();
    const int flashTime = QApplication::cursorFlashTime();
    if (hasFocus() && flashTime > 0) {
        blinkTimer_.start(flashTime / 2, this);
    } else {
        blinkTimer_.stop();
    }
}

// ---- events

bool TMemo::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
        PaintFrame();
        return true;
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::ScrollPrepare: {
        // Touch panning moves by pixels; the vertical bar counts rows.
        auto *prepare = static_cast<QScrollPrepareEvent *>(event);
        const int height = metrics_->RowHeight();
        prepare->setViewportSize(viewport()->size());
        prepare->setContentPosRange(
            QRectF(0, 0, horizontalScrollBar()->maximum(), qreal(verticalScrollBar()->maximum()) * height));
        prepare->setContentPos(QPointF(horizontalScrollBar()->value(), qreal(verticalScrollBar()->value()) * height));
        prepare->accept();
        return true;
    }
    case QEvent::Scroll: {
        auto *scroll = static_cast<QScrollEvent *>(event);
        horizontalScrollBar()->setValue(static_cast<int>(std::lround(scroll->contentPos().x())));
        verticalScrollBar()->setValue(static_cast<int>(std::lround(scroll->contentPos().y() / metrics_->RowHeight())));
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

bool TMemo::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // With details hidden the list shows no tooltip, as it never did.
        if (detailsShown_) {
            auto *help = static_cast<QHelpEvent *>(event);
            ShowDetailsTip(help->pos(), help->globalPos());
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TMemo::paintEvent(QPaintEvent *event)
{
    ++paintCount_;
    sincePaint_.start();
    if (devicePixelRatioF() != layoutsRatio_) {
        ForgetLayouts();
        layoutsRatio_ = devicePixelRatioF();
    }
    QPainter painter(viewport());
    const QPalette colours = palette();
    const int count = rows_.Count();
    const int height = metrics_->RowHeight();
    const int first = ShownTop();
    const int last = std::min(count, first + (viewport()->height() - kTopMargin) / height + 2);

    const bool selectionShown = SelectionShown() && HasSelection();
    const TMemoPosition start = std::min(AnchorPosition(), CaretPosition());
    const TMemoPosition end = std::max(AnchorPosition(), CaretPosition());
    const QRect dirty = event->rect();
    if (tints_ != nullptr) {
        PaintTints(painter, first, last, dirty);
    }
    // The gutter stays put as the text scrolls sideways, as line numbers do
    // in an editor: the text is cut off at its edge.
    if (detailsShown_) {
        painter.setClipRect(QRect(TextLeft(), 0, viewport()->width() - TextLeft(), viewport()->height()));
    }
    for (int row = first; row < last; ++row) {
        const QPointF origin = RowOrigin(row);
        if (origin.y() + height <= dirty.top() || origin.y() >= dirty.bottom() + 1) {
            continue;
        }
        const TRowLayout &layout = LayoutOf(row);
        qsizetype from = 0;
        qsizetype to = 0;
        if (selectionShown && row >= start.Row && row <= end.Row) {
            from = row == start.Row ? start.Column : 0;
            to = row == end.Row ? end.Column : layout.Length();
            if (row < end.Row) {
                // The line break is selected too.
                const qreal x = origin.x() + layout.Width();
                painter.fillRect(QRectF(x, origin.y(), height / 3.0, height), colours.brush(QPalette::Highlight));
            }
        }
        if (highlights_ != nullptr) {
            PaintMatches(painter, rows_.StoredOf(row), layout, origin);
        }
        layout.Draw(painter, origin, colours, from, to);
    }
    if (hasFocus() && caretShown_) {
        painter.fillRect(CaretRect(), colours.brush(QPalette::Text));
    }
    if (detailsShown_) {
        painter.setClipping(false);
        for (int row = first; row < last; ++row) {
            PaintGutter(painter, row, RowOrigin(row).y());
        }
    }
    // Only the rows in sight and the caret's stay laid out.
    const std::ptrdiff_t lowest = last > first ? static_cast<std::ptrdiff_t>(rows_.StoredOf(last - 1)) : 0;
    const std::ptrdiff_t highest = last > first ? static_cast<std::ptrdiff_t>(rows_.StoredOf(first)) : -1;
    const std::ptrdiff_t caret = selection_.Caret().Stored;
    std::erase_if(layouts_, [&](const auto &entry) {
        const std::ptrdiff_t stored = entry.first;
        return stored >= 0 && stored != caret && (stored < lowest || stored > highest);
    });
}

// Across the whole width, the gutter too, under everything else.
void TMemo::PaintTints(QPainter &painter, int first, int last, const QRect &dirty) const
{
    const QPalette colours = palette();
    const int height = metrics_->RowHeight();
    QColor colour;
    for (int row = first; row < last; ++row) {
        const qreal top = RowOrigin(row).y();
        if (top + height <= dirty.top() || top >= dirty.bottom() + 1) {
            continue;
        }
        if (tints_->Tint(rows_.StoredOf(row), colours, colour)) {
            painter.fillRect(QRectF(0, top, viewport()->width(), height), colour);
        }
    }
}

// Found text is marked the way readers of web pages know it, under the
// text, so that the selection and the caret still show over it.
void TMemo::PaintMatches(QPainter &painter, std::size_t stored, const TRowLayout &layout, const QPointF &origin) const
{
    matches_.clear();
    highlights_->TextMatches(stored, matches_);
    // Of a long row only the matches in sight are placed.
    const auto [first, end] = layout.ColumnsBetween(-origin.x(), viewport()->width() - origin.x());
    for (const TTextRange &match : matches_) {
        if (match.To <= first || match.From >= end) {
            continue;
        }
        const qreal left = layout.X(match.From);
        painter.fillRect(QRectF(origin.x() + left, origin.y(), layout.X(match.To) - left, metrics_->RowHeight()),
                         FoundColour());
    }
}

void TMemo::PaintGutter(QPainter &painter, int row, qreal top) const
{
    const std::size_t stored = rows_.StoredOf(row);
    const TRowStore::TRowDetails details = lines_.Store().Details(stored);
    if (details.Connection == 0) {
        return;
    }
    const QString gutter = RowDetailsGutter(details);
    const qreal left = TextLeft() - gutterWidth_;
    if (highlights_ != nullptr) {
        matches_.clear();
        highlights_->DetailsMatches(stored, matches_);
        const QFontMetricsF measure(font());
        for (const TTextRange &match : matches_) {
            const qreal from = measure.horizontalAdvance(gutter.left(match.From));
            const qreal to = measure.horizontalAdvance(gutter.left(match.To));
            painter.fillRect(QRectF(left + from, top, to - from, metrics_->RowHeight()), FoundColour());
        }
    }
    painter.save();
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRectF(left, top, gutterWidth_, metrics_->RowHeight()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     gutter);
    painter.restore();
}

// At a fractional scale the list's top edge can fall in the middle of a
// device pixel, and the style's one-pixel frame line above it would be
// clipped away: the frame is moved down into the first whole pixel row.
void TMemo::PaintFrame()
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const qreal top = mapTo(window(), QPoint(0, 0)).y() * ratio;
    const qreal left = mapTo(window(), QPoint(0, 0)).x() * ratio;
    painter.translate((std::ceil(left) - left) / ratio, (std::ceil(top) - top) / ratio);
    drawFrame(&painter);
    // The focus shows on the frame too, not only in a blinking caret.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TMemo::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    if (followingRows_) {
        return;
    }
    viewport()->update();
    if (keptStill_) {
        emit HeldArrivalsChanged(HeldArrivals());
    }
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
    }
}
