#include "FindBar.h"

#include "Memo.h"
#include "RowFinder.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QToolButton>

TFindBar::TFindBar(TMemo &memo, TRowFinder &finder, QWidget *parent) : QWidget(parent), memo_(memo), finder_(finder)
{
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(tr("Find"));
    field_->setAccessibleName(tr("Find"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    matchCase_ = new QCheckBox(tr("Match &case"), this);
    matchCase_->setFocusPolicy(Qt::TabFocus);
    onlyMatching_ = new QCheckBox(tr("&Only matching rows"), this);
    onlyMatching_->setFocusPolicy(Qt::TabFocus);
    count_ = new QLabel(this);
    count_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00,000,000 of 00,000,000")));
    close_ = new QToolButton(this);
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setToolTip(tr("Close (Esc)"));
    close_->setAccessibleName(tr("Close"));
    close_->setFocusPolicy(Qt::TabFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(field_, 1);
    layout->addWidget(matchCase_);
    layout->addWidget(onlyMatching_);
    layout->addWidget(count_);
    layout->addWidget(close_);

    find_ = new QAction(tr("Find"), this);
    find_->setShortcut(QKeySequence::Find);
    find_->setShortcutContext(Qt::WindowShortcut);
    connect(find_, &QAction::triggered, this, &TFindBar::Open);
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
    addActions({next, previous, escape});

    connect(field_, &QLineEdit::textChanged, this, &TFindBar::FindAgain);
    connect(matchCase_, &QCheckBox::toggled, this, &TFindBar::FindAgain);
    connect(onlyMatching_, &QCheckBox::toggled, &finder_, &TRowFinder::SetFilterOn);
    connect(close_, &QToolButton::clicked, this, &TFindBar::Close);
    connect(&finder_, &TRowFinder::CountChanged, this, &TFindBar::ShowCount);
    hide();
}

void TFindBar::Open()
{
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
    if (isHidden()) {
        return;
    }
    finder_.Stop();
    // Closing ends the filter: the bar opens again on every row.
    const QSignalBlocker quiet(onlyMatching_);
    onlyMatching_->setChecked(false);
    hide();
    memo_.SetHeldByFind(false);
    memo_.setFocus(Qt::OtherFocusReason);
}

void TFindBar::FindAgain()
{
    if (isHidden()) {
        return;
    }
    finder_.Find(field_->text(), matchCase_->isChecked());
    if (onlyMatching_->isChecked() != finder_.FilterOn()) {
        finder_.SetFilterOn(onlyMatching_->isChecked());
    }
}

QString TFindBar::CountText() const
{
    if (!finder_.Active()) {
        return {};
    }
    const QLocale locale;
    const std::size_t count = finder_.MatchCount();
    if (count == 0) {
        return finder_.Scanning() ? tr("Finding…") : tr("No matches");
    }
    const std::optional<std::size_t> current = finder_.CurrentNumber();
    const QString total = locale.toString(static_cast<qulonglong>(count)) + (finder_.Scanning() ? tr("…") : QString());
    if (!current) {
        return tr("%1 found").arg(total);
    }
    return tr("%1 of %2").arg(locale.toString(static_cast<qulonglong>(*current)), total);
}

void TFindBar::ShowCount()
{
    count_->setText(CountText());
}

// Enter and Shift+Enter in the field go to the next and the previous match.
bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if ((key->modifiers() & Qt::ShiftModifier) != 0) {
                finder_.Previous();
            } else {
                finder_.Next();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
