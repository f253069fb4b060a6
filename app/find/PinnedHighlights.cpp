/*
 * Tints the rows that match any of a few pinned texts and offers a menu to remove them. Plain
 * texts are tested on the spot by a TRowMatcher while a row is drawn; patterns are asked of a
 * TPinnedPatternRows, whose thread answers later. Its word comes through AnswersWaiting to
 * TakeAnswers, which has the view drawn again so that Tint finds the answers known. Pin, Remove
 * and RemoveAll end in Update, which brings the menu and the list's tints in line with pinned_.
 */
#include <vintrel_find/PinnedHighlights.h>

#include "PinnedPatternRows.h"

#include <vintrel_list/Memo.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

// Yellow, green, cyan, blue, magenta, orange: far apart, and each mixed
// into the base by so much that the text over it stays readable.
constexpr std::array<int, TPinnedHighlights::kMost> kHues{55, 120, 180, 220, 300, 25};
constexpr qreal kHueShare = 0.32;
constexpr int kLongestLabel = 40;

QIcon Swatch(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(colour.darker(160));
    // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so 15 by 15 runs
    // along the edge of the 16 by 16 pixmap.
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

QString Label(const TFindText &what)
{
    QString text = what.Text;
    // The ellipsis counts towards the limit: a text of 41 characters is cut to 39 and ends up at
    // 40.
    if (text.size() > kLongestLabel) {
        text = text.left(kLongestLabel - 1) + u'…';
    }
    QString label = TPinnedHighlights::tr("Remove “%1”").arg(text);
    if (what.Pattern) {
        label += TPinnedHighlights::tr(", regular expression");
    }
    if (what.MatchCase) {
        label += TPinnedHighlights::tr(", match case");
    }
    return label;
}

}  // namespace

TPinnedHighlights::TPinnedHighlights(TMemo &memo, QObject *parent)
    : QObject(parent), memo_(&memo), menu_(std::make_unique<QMenu>())
{
    menuAction_ = new QAction(tr("Highlights"), this);
    menuAction_->setMenu(menu_.get());
    menuAction_->setVisible(false);
    // Whether details are shown is fixed in a matcher when it is made, and in a pattern's search
    // when it begins, so both start over.
    connect(&memo, &TMemo::DetailsShownChanged, this, [this] {
        RebuildMatchers();
        Update();
    });
    // Stored numbers start again from 0: what was known of them is not.
    connect(&memo, &TMemo::Cleared, this, &TPinnedHighlights::RebuildMatchers);
    // Queued, as the signal is emitted on a pattern's thread while TakeAnswers works on pinned_
    // and the view, which belong to this object's thread.
    connect(this, &TPinnedHighlights::AnswersWaiting, this, &TPinnedHighlights::TakeAnswers, Qt::QueuedConnection);
}

// The list may have gone first; it has then no tints to unset. The
// patterns' threads are joined while this is whole, as they may still say
// that answers wait.
TPinnedHighlights::~TPinnedHighlights()
{
    if (memo_ != nullptr) {
        memo_->SetRowTints(nullptr);
    }
    pinned_.clear();
    spare_.clear();
}

bool TPinnedHighlights::CanPin(const TFindText &what) const
{
    if (pinned_.size() >= kMost || what.Text.isEmpty()) {
        return false;
    }
    const bool pinned = std::any_of(pinned_.begin(), pinned_.end(), [&](const TPinned &p) { return p.What == what; });
    // This matcher is made only to ask whether it has anything to look for, then dropped.
    return !pinned && !TRowMatcher(what, false).Empty();
}

bool TPinnedHighlights::Pin(const TFindText &what)
{
    if (!CanPin(what) || memo_ == nullptr) {
        return false;
    }
    // Takes the lowest colour not in use: with 0 and 2 taken, the new one gets 1. CanPin has made
    // sure that fewer than kMost are pinned, so the result stays below kMost. The search must come
    // before emplace_back, or the new entry would be counted too.
    std::size_t colour = 0;
    while (std::any_of(pinned_.begin(), pinned_.end(), [&](const TPinned &p) { return p.Colour == colour; })) {
        ++colour;
    }
    TPinned &pinned = pinned_.emplace_back();
    pinned.What = what;
    pinned.Colour = colour;
    if (what.Pattern) {
        // Patterns unpinned earlier leave their object, with its waiting thread, in spare_. As a
        // new one is made only when none is spare, there are never more than kMost of them.
        if (spare_.empty()) {
            pinned.Answers = std::make_unique<TPinnedPatternRows>(memo_->Lines().Store(),
                                                                  [this] { emit AnswersWaiting(QPrivateSignal()); });
        } else {
            pinned.Answers = std::move(spare_.back());
            spare_.pop_back();
        }
        pinned.Answers->Begin(what, memo_->DetailsShown());
    } else {
        pinned.Matcher = TRowMatcher(what, memo_->DetailsShown());
    }
    Update();
    return true;
}

void TPinnedHighlights::Remove(std::size_t index)
{
    if (index < pinned_.size()) {
        const auto at = pinned_.begin() + static_cast<std::ptrdiff_t>(index);
        Unpin(at, at + 1);
        Update();
    }
}

void TPinnedHighlights::RemoveAll()
{
    Unpin(pinned_.begin(), pinned_.end());
    Update();
}

// Leaves the menu and the tints as they were; the caller follows with Update. The entries left
// keep their order, which decides whose colour wins, and their own colour.
void TPinnedHighlights::Unpin(std::vector<TPinned>::iterator from, std::vector<TPinned>::iterator to)
{
    for (auto at = from; at != to; ++at) {
        if (at->Answers != nullptr) {
            // Drops the jobs and answers of the old pattern before the object is set aside, so the
            // next pin starts with none of them.
            at->Answers->End();
            spare_.push_back(std::move(at->Answers));
        }
    }
    pinned_.erase(from, to);
}

QColor TPinnedHighlights::Colour(std::size_t colour, const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor hue = QColor::fromHsv(kHues[colour % kHues.size()], 255, 255);
    // Each channel goes 32% of the way from the base to the hue: from 255 towards 0 it becomes
    // 173, and where both are 255 it stays 255.
    const auto mix = [](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * kHueShare)); };
    return {mix(base.red(), hue.red()), mix(base.green(), hue.green()), mix(base.blue(), hue.blue())};
}

// The first pinned that matches gives its colour, once every pattern
// pinned before it has answered; the patterns' answers are asked for on the
// way, all at once.
bool TPinnedHighlights::Tint(std::size_t stored, const QPalette &palette, QColor &colour) const
{
    if (memo_ == nullptr) {
        return false;
    }
    const TRowStore &store = memo_->Lines().Store();
    bool pending = false;
    for (const TPinned &pinned : pinned_) {
        bool matches = false;
        if (pinned.Answers != nullptr) {
            const std::optional<bool> answer = pinned.Answers->Matches(stored);
            // The loop goes on after a missing answer, so that the patterns further down are asked
            // in the same pass.
            pending = pending || !answer.has_value();
            matches = answer.value_or(false);
        } else {
            matches = pinned.Matcher.Matches(store, stored);
        }
        if (matches) {
            // An earlier pattern may still claim the row. If the first has not answered and the
            // second matches, the row stays untinted for now rather than show a colour that might
            // change.
            if (pending) {
                return false;
            }
            colour = Colour(pinned.Colour, palette);
            return true;
        }
    }
    return false;
}

void TPinnedHighlights::RebuildMatchers()
{
    if (memo_ == nullptr) {
        return;
    }
    for (TPinned &pinned : pinned_) {
        if (pinned.Answers != nullptr) {
            // Begin forgets what was known and raises the generation, so answers still on their
            // way for the old rows are not taken for the new ones.
            pinned.Answers->Begin(pinned.What, memo_->DetailsShown());
        } else {
            pinned.Matcher = TRowMatcher(pinned.What, memo_->DetailsShown());
        }
    }
}

// The rows in sight are drawn again, the answered ones now tinted.
void TPinnedHighlights::TakeAnswers()
{
    bool added = false;
    for (TPinned &pinned : pinned_) {
        // The signal does not say whose answers wait, so each pattern is asked. None may be
        // skipped once one has something new: a worker calls again only after its queue has been
        // emptied.
        if (pinned.Answers != nullptr && pinned.Answers->TakeAnswers()) {
            added = true;
        }
    }
    if (added && memo_ != nullptr) {
        memo_->viewport()->update();
    }
}

void TPinnedHighlights::Update()
{
    menu_->clear();
    const QPalette palette = memo_ != nullptr ? memo_->palette() : QPalette();
    for (std::size_t i = 0; i < pinned_.size(); ++i) {
        QAction *remove = menu_->addAction(Swatch(Colour(pinned_[i].Colour, palette)), Label(pinned_[i].What));
        connect(
            remove,
            &QAction::triggered,
            this,
            [this, what = pinned_[i].What] {
                const auto at =
                    std::find_if(pinned_.begin(), pinned_.end(), [&](const TPinned &p) { return p.What == what; });
                if (at != pinned_.end()) {
                    Remove(static_cast<std::size_t>(at - pinned_.begin()));
                }
            },
            Qt::QueuedConnection);
    }
    menu_->addSeparator();
    // Later: the menu's items go with it, the one triggered too.
    connect(menu_->addAction(tr("Remove All Highlights")),
            &QAction::triggered,
            this,
            &TPinnedHighlights::RemoveAll,
            Qt::QueuedConnection);
    menuAction_->setVisible(!pinned_.empty());
    if (memo_ != nullptr) {
        // With nothing pinned the list gets no tint source, so it need not ask for each row it
        // draws.
        memo_->SetRowTints(pinned_.empty() ? nullptr : this);
    }
    emit Changed();
}
