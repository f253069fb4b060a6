/*
 * Keeps up to kMost pinned searches and tints the rows they match, each in its own colour. Pin,
 * Remove and RemoveAll change the list of pins and then call Update, which rebuilds the menu,
 * hands this object to the list as its source of row tints and emits Changed. Tint then tests a
 * row against the pins in the order they were pinned. The matchers depend on whether the list
 * shows its details, so they are built anew when that changes.
 */
#include <vintrel_find/PinnedHighlights.h>

#include <vintrel_list/Memo.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Yellow, green, cyan, blue, magenta, orange: far apart, and each mixed
// into the base by so much that the text over it stays readable.
constexpr std::array<int, TPinnedHighlights::kMost> kHues{55, 120, 180, 220, 300, 25};
// On a white base a channel the hue lacks goes from 255 to 255 - 255 * 0.32, rounded to 173; one
// the hue has in full stays at 255.
constexpr qreal kHueShare = 0.32;
constexpr int kLongestLabel = 40;

QIcon Swatch(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(colour.darker(160));
    // The one-pixel pen draws on the far edge too, so 15 reaches the last pixel of 16.
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

QString Label(const TFindText &what)
{
    QString text = what.Text;
    // A text of 41 units is cut to 39 and the ellipsis, 40 in all; one of 40 stays whole.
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
    // The action does not take ownership of the menu, so menu_ keeps it.
    menuAction_->setMenu(menu_.get());
    menuAction_->setVisible(false);
    connect(&memo, &TMemo::DetailsShownChanged, this, [this] {
        RebuildMatchers();
        Update();
    });
}

// The list may have gone first; it has then no tints to unset.
TPinnedHighlights::~TPinnedHighlights()
{
    if (memo_ != nullptr) {
        memo_->SetRowTints(nullptr);
    }
}

bool TPinnedHighlights::CanPin(const TFindText &what) const
{
    if (pinned_.size() >= kMost || what.Text.isEmpty()) {
        return false;
    }
    const bool pinned = std::any_of(pinned_.begin(), pinned_.end(), [&](const TPinned &p) { return p.What == what; });
    // This matcher only tells whether there is anything to look for; Pin builds the one that is
    // kept, with the details as the list shows them.
    return !pinned && !TRowMatcher(what, false).Empty();
}

bool TPinnedHighlights::Pin(const TFindText &what)
{
    if (!CanPin(what) || memo_ == nullptr) {
        return false;
    }
    // The lowest colour no pin holds: with 0 and 2 taken it is 1. CanPin has left fewer than kMost
    // pins, so the loop ends below kMost.
    std::size_t colour = 0;
    while (std::any_of(pinned_.begin(), pinned_.end(), [&](const TPinned &p) { return p.Colour == colour; })) {
        ++colour;
    }
    pinned_.push_back({what, TRowMatcher(what, memo_->DetailsShown()), colour});
    Update();
    return true;
}

// The other pins keep their colours and order; an index past the end changes nothing.
void TPinnedHighlights::Remove(std::size_t index)
{
    if (index < pinned_.size()) {
        pinned_.erase(pinned_.begin() + static_cast<std::ptrdiff_t>(index));
        Update();
    }
}

void TPinnedHighlights::RemoveAll()
{
    pinned_.clear();
    Update();
}

QColor TPinnedHighlights::Colour(std::size_t colour, const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor hue = QColor::fromHsv(kHues[colour % kHues.size()], 255, 255);
    const auto mix = [](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * kHueShare)); };
    return {mix(base.red(), hue.red()), mix(base.green(), hue.green()), mix(base.blue(), hue.blue())};
}

// The first pinned that matches gives its colour.
bool TPinnedHighlights::Tint(std::size_t stored, const QPalette &palette, QColor &colour) const
{
    // Whenever the result is false, colour is left as it was.
    if (memo_ == nullptr) {
        return false;
    }
    const TRowStore &store = memo_->Lines().Store();
    for (const TPinned &pinned : pinned_) {
        if (pinned.Matcher.Matches(store, stored)) {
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
        pinned.Matcher = TRowMatcher(pinned.What, memo_->DetailsShown());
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
                // The call is queued, so the pins may have changed since the menu was built: an
                // index could be stale, while the search itself is unique among them. One already
                // gone is ignored.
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
        // With nothing pinned the list gets no tint source at all.
        memo_->SetRowTints(pinned_.empty() ? nullptr : this);
    }
    emit Changed();
}
