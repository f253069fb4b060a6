/*
 * Turns the text and options in the bar into searches on the row finder, and the finder's state
 * back into the count shown beside them. An edit of the query runs FindAgain, which starts the
 * search and then passes on the filter; the finder answers through its CountChanged signal, which
 * ends in ShowCount. Whether the bar is hidden is the state the slots share: while it is, edits
 * start no search and set no filter. Open therefore shows the bar before it searches, and Close
 * stops the finder before it hides. The rest fits the options to the width, beside the field or
 * below it.
 */
#include <vintrel_find/FindBar.h>

#include <vintrel_find/PinnedHighlights.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// However narrow the window, the field has room for this many characters.
constexpr int kFieldCharacters = 12;
// Must equal the number of widgets Options() returns: it is the column count that puts them all on
// one line, and the upper bound in ArrangeLines.
constexpr int kOptions = 5;

}  // namespace

TFindBar::TFindBar(TMemo &memo, TRowFinder &finder, QWidget *parent) : QWidget(parent), memo_(memo), finder_(finder)
{
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(tr("Find"));
    field_->setAccessibleName(tr("Find"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    // Room for the clear button beside the characters.
    field_->setMinimumWidth(field_->fontMetrics().averageCharWidth() * kFieldCharacters + field_->sizeHint().height() +
                            2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    options_ = new QWidget(this);
    const auto option = [this](const QString &text) {
        auto *box = new QCheckBox(text, options_);
        // With TabFocus a click does not take the focus, so after a click on a box the user can go
        // on typing in the field.
        box->setFocusPolicy(Qt::TabFocus);
        return box;
    };
    matchCase_ = option(tr("Match &case"));
    pattern_ = option(tr("&Regular expression"));
    onlyMatching_ = option(tr("&Only matching rows"));
    hideMatching_ = option(tr("H&ide matching rows"));
    highlight_ = new QPushButton(tr("&Highlight"), options_);
    highlight_->setFocusPolicy(Qt::TabFocus);
    highlight_->setToolTip(tr("Tint every row that matches, in a colour of its own; up to six"));
    highlight_->setEnabled(false);
    count_ = new QLabel(this);
    // Room for a long count is kept from the start, so that the field beside it does not change
    // width as the numbers grow.
    count_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00,000,000 of 00,000,000")));
    close_ = new QToolButton(this);
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setToolTip(tr("Close (Esc)"));
    close_->setAccessibleName(tr("Close"));
    close_->setFocusPolicy(Qt::TabFocus);

    optionsGrid_ = new QGridLayout(options_);
    optionsGrid_->setContentsMargins(0, 0, 0, 0);
    optionsGrid_->setVerticalSpacing(2);
    // Needs the grid and all five option widgets, so it comes after both.
    PlaceOptions(kOptions);
    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(4, 2, 4, 2);
    lines_->setSpacing(2);
    firstLine_ = new QHBoxLayout;
    lines_->addLayout(firstLine_);
    firstLine_->addWidget(field_, 1);
    firstLine_->addWidget(options_);
    firstLine_->addWidget(count_);
    firstLine_->addWidget(close_);

    highlights_ = new TPinnedHighlights(memo_, this);
    find_ = new QAction(tr("Find…"), this);
    find_->setShortcut(QKeySequence::Find);
    find_->setShortcutContext(Qt::WindowShortcut);
    find_->setShortcutVisibleInContextMenu(true);
    connect(find_, &QAction::triggered, this, &TFindBar::Open);
    // Below "Show Details", where the find bar's extras can be found.
    memo_.AddMenuAction(find_);
    memo_.AddMenuAction(highlights_->MenuAction());
    // F3 and Shift+F3 wherever the focus is in the window, while the bar
    // is open.
    auto *next = new QAction(this);
    next->setShortcuts({QKeySequence(Qt::Key_F3)});
    next->setShortcutContext(Qt::WindowShortcut);
    connect(next, &QAction::triggered, &finder_, &TRowFinder::Next);
    auto *previous = new QAction(this);
    previous->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F3)});
    previous->setShortcutContext(Qt::WindowShortcut);
    connect(previous, &QAction::triggered, &finder_, &TRowFinder::Previous);
    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, this, &TFindBar::Close);
    // Qt takes an action's shortcut through the widgets it was added to, and ignores hidden ones.
    // Adding these three to the bar is what leaves F3 and Escape to others while it is closed.
    addActions({next, previous, escape});

    connect(field_, &QLineEdit::textChanged, this, &TFindBar::FindAgain);
    connect(matchCase_, &QCheckBox::toggled, this, &TFindBar::FindAgain);
    connect(pattern_, &QCheckBox::toggled, this, &TFindBar::FindAgain);
    // The two filters exclude each other.
    connect(onlyMatching_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            // Unchecking runs the other box's handler at once, so FilterChanged is called twice.
            // By the first call this box is on and the other off, so neither call sees both
            // checked.
            hideMatching_->setChecked(false);
        }
        FilterChanged();
    });
    connect(hideMatching_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            onlyMatching_->setChecked(false);
        }
        FilterChanged();
    });
    connect(highlight_, &QPushButton::clicked, this, &TFindBar::PinHighlight);
    connect(highlights_, &TPinnedHighlights::Changed, this, &TFindBar::UpdateHighlightButton);
    connect(close_, &QToolButton::clicked, this, &TFindBar::Close);
    connect(&finder_, &TRowFinder::CountChanged, this, &TFindBar::ShowCount);
    // Hidden explicitly, the bar does not appear along with its parent, and the first Open finds
    // isHidden() true.
    hide();
}

TFindText TFindBar::What() const
{
    return {field_->text(), matchCase_->isChecked(), pattern_->isChecked()};
}

void TFindBar::Open()
{
    // Taken before show() changes it. When the bar is open already, Open only brings the focus
    // back and selects the text; the search and its current match are left alone.
    const bool opening = isHidden();
    show();
    // What the user reads while finding stays put as rows arrive.
    memo_.SetHeldByFind(true);
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    if (opening) {
        FindAgain();
    }
}

void TFindBar::Close()
{
    // Without this, closing a closed bar would still pull the focus to the list.
    if (isHidden()) {
        return;
    }
    finder_.Stop();
    // Closing ends the filter: the bar opens again on every row.
    const QSignalBlocker quietOnly(onlyMatching_);
    // The bar is still visible here, so with signals on, each box cleared would send a filter to
    // the finder just stopped. The field and the other two boxes keep their values, and the next
    // Open searches for them again.
    const QSignalBlocker quietHide(hideMatching_);
    onlyMatching_->setChecked(false);
    hideMatching_->setChecked(false);
    hide();
    memo_.SetHeldByFind(false);
    memo_.setFocus(Qt::OtherFocusReason);
}

void TFindBar::FindAgain()
{
    // Comes before the hidden check, so that the button matches the query even when that changes
    // while the bar is closed.
    UpdateHighlightButton();
    if (isHidden()) {
        return;
    }
    finder_.Find(What());
    FilterChanged();
}

void TFindBar::FilterChanged()
{
    if (isHidden()) {
        return;
    }
    finder_.SetFilter(onlyMatching_->isChecked()   ? TRowFinder::TFilter::OnlyMatching
                      : hideMatching_->isChecked() ? TRowFinder::TFilter::HideMatching
                                                   : TRowFinder::TFilter::AllRows);
}

void TFindBar::PinHighlight()
{
    highlights_->Pin(What());
}

// Runs both when the query changes and when the pinned highlights do, as either can change the
// answer of CanPin.
void TFindBar::UpdateHighlightButton()
{
    highlight_->setEnabled(highlights_->CanPin(What()));
}

// The order of the tests decides: a pattern error wins over everything, and an inactive finder
// shows nothing. In an English locale, 1234 matches with the fifth current read "5 of 1,234", with
// an ellipsis after the total while the scan still runs.
QString TFindBar::CountText() const
{
    if (!finder_.PatternError().isEmpty()) {
        return tr("Invalid pattern: %1 at offset %2")
            .arg(finder_.PatternError())
            .arg(static_cast<qlonglong>(finder_.PatternErrorOffset()));
    }
    if (!finder_.Active()) {
        return {};
    }
    const QLocale locale;
    const std::size_t count = finder_.MatchCount();
    if (count == 0) {
        return finder_.Scanning() ? tr("Finding…") : tr("No matches");
    }
    const QString total = locale.toString(static_cast<qulonglong>(count)) + (finder_.Scanning() ? tr("…") : QString());
    // Hidden matches get no "x of y", whatever the finder holds as current.
    if (finder_.Filter() == TRowFinder::TFilter::HideMatching) {
        return tr("%1 hidden").arg(total);
    }
    const std::optional<std::size_t> current = finder_.CurrentNumber();
    if (!current) {
        return tr("%1 found").arg(total);
    }
    return tr("%1 of %2").arg(locale.toString(static_cast<qulonglong>(*current)), total);
}

void TFindBar::ShowCount()
{
    const QString text = CountText();
    count_->setText(text);
    // A long message may not fit beside the options.
    count_->setToolTip(finder_.PatternError().isEmpty() ? QString() : text);
}

std::vector<QWidget *> TFindBar::Options() const
{
    return {matchCase_, pattern_, onlyMatching_, hideMatching_, highlight_};
}

// Row by row, columns of them.
void TFindBar::PlaceOptions(int columns)
{
    const std::vector<QWidget *> options = Options();
    for (QWidget *option : options) {
        // Takes the widget out of the grid only; it stays a child of options_ and keeps its state.
        optionsGrid_->removeWidget(option);
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto at = static_cast<int>(i);
        // With 3 columns, option 3 goes to row 1, column 0, and option 4 beside it. columns must
        // be at least 1, as it divides here.
        optionsGrid_->addWidget(options[i], at / columns, at % columns);
    }
    optionsColumns_ = columns;
}

// Counts the options as wide as the widest one alone, since they can go below the field in a
// single column. Asking for their full line would keep the window from ever getting narrow enough
// for that.
QSize TFindBar::minimumSizeHint() const
{
    const int spacing = std::max(0, firstLine_->spacing());
    const QMargins margins = lines_->contentsMargins();
    const int first = field_->minimumWidth() + count_->minimumWidth() + close_->sizeHint().width() + 2 * spacing;
    int widest = 0;
    for (const QWidget *option : Options()) {
        widest = std::max(widest, option->sizeHint().width());
    }
    const int width = margins.left() + margins.right() + std::max(first, widest);
    return {width, QWidget::minimumSizeHint().height()};
}

void TFindBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ArrangeLines();
}

void TFindBar::ArrangeLines()
{
    const int spacing = std::max(0, firstLine_->spacing());
    const QMargins margins = lines_->contentsMargins();
    const std::vector<QWidget *> options = Options();
    int optionsWidth = 0;
    for (const QWidget *option : options) {
        // One spacing per option covers the gaps between them and one gap beside them; the two
        // added in oneLine are for the other gaps on the line.
        optionsWidth += option->sizeHint().width() + spacing;
    }
    const int room = width() - margins.left() - margins.right();
    // Built from minimum widths and size hints, not from the present arrangement, so moving the
    // options does not change the answer and the bar cannot flip back and forth at one width.
    const int oneLine =
        field_->minimumWidth() + optionsWidth + count_->minimumWidth() + close_->sizeHint().width() + 2 * spacing;
    const bool below = room < oneLine;
    // Below, as many to a line as fit, all of them alike wide.
    int columns = kOptions;
    if (below) {
        int widest = 0;
        for (const QWidget *option : options) {
            widest = std::max(widest, option->sizeHint().width());
        }
        // n columns have only n - 1 gaps, hence the spacing added to room. With widest 130 and
        // spacing 2, three columns need 394: (394 + 2) / 132 gives 3, where 394 / 132 would give
        // 2. The lower bound of 1 holds even when not one option fits.
        columns = std::clamp((room + spacing) / std::max(1, widest + spacing), 1, kOptions);
    }
    if (columns != optionsColumns_) {
        PlaceOptions(columns);
    }
    if (below == optionsBelow_) {
        return;
    }
    optionsBelow_ = below;
    if (below) {
        firstLine_->removeWidget(options_);
        lines_->addWidget(options_);
    } else {
        lines_->removeWidget(options_);
        // Index 1 puts them back between the field and the count, where the constructor had them.
        firstLine_->insertWidget(1, options_);
    }
}

// Enter and Shift+Enter in the field go to the next and the previous match.
bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Tests the Shift bit alone, because Enter on the keypad carries a keypad modifier as
            // well.
            if ((key->modifiers() & Qt::ShiftModifier) != 0) {
                finder_.Previous();
            } else {
                finder_.Next();
            }
            // The key stops here, so the field does not act on Enter itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
