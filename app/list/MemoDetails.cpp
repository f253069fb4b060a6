// Who sent each row and when, as the list shows it: the gutter's room, the
// tooltip of a row, and showing or hiding them.

#include <vintrel_list/Memo.h>

#include "RowMetrics.h"
#include "RowPainter.h"

#include <QAction>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

void TMemo::SetDetailsShown(bool shown)
{
    if (shown == detailsShown_) {
        return;
    }
    detailsShown_ = shown;
    showDetails_->setChecked(shown);
    if (!shown) {
        QToolTip::hideText();
        tipStored_ = -1;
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
    const QString widest = RowDetailsWidestGutter(digits) + QLatin1String(TGutterFormat::kSeparator) +
                           RowDetailsWidestGap() + QStringLiteral("  ");
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(widest)));
    if (width == gutterWidth_) {
        return;
    }
    gutterWidth_ = lines_.Count() == 0 ? width : std::max(width, gutterWidth_);
    if (detailsShown_) {
        painter_->ForgetLayouts();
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
        tipStored_ = -1;
        return;
    }
    const QRect rowRect(0, static_cast<int>(RowOrigin(row).y()), viewport()->width(), metrics_->RowHeight());
    // No wider than the window, with room for the tooltip's own margins.
    constexpr int kTipMargins = 16;
    const int width = std::max(window()->width() - kTipMargins, metrics_->RowHeight() * 8);
    QToolTip::showText(globalPoint, WrappedDetailsTip(tip, QFontMetrics(QToolTip::font()), width), viewport(), rowRect);
    tipStored_ = static_cast<std::ptrdiff_t>(rows_.StoredOf(row));
    tipPoint_ = viewportPoint;
    tipText_ = QToolTip::text();
}

void TMemo::KeepDetailsTipOnItsRow()
{
    if (tipStored_ < 0) {
        return;
    }
    const int offset = tipPoint_.y() - kTopMargin;
    const int row = offset < 0 ? -1 : ShownTop() + offset / metrics_->RowHeight();
    const bool onItsRow =
        row >= 0 && row < rows_.Count() && static_cast<std::ptrdiff_t>(rows_.StoredOf(row)) == tipStored_;
    // Gone by itself, or another's by now: nothing to keep.
    if (!QToolTip::isVisible() || QToolTip::text() != tipText_) {
        tipStored_ = -1;
        return;
    }
    if (!onItsRow) {
        QToolTip::hideText();
        tipStored_ = -1;
    }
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
