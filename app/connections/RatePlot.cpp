/*
 * Keeps two histories of line rates, one for all connections and one for the selected connection,
 * and paints them as curves on a shared scale. New samples and a change of selection ask for a
 * repaint, and painting works out the scale anew from the samples held. While connection_ is 0 the
 * second history stays empty and is not drawn.
 */
#include "RatePlot.h"

#include <vintrel_list/RowDetails.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Drops the oldest sample once kSeconds are held, so the 301st pushes out the first and the vector
// stays within its reserved size.
void Push(std::vector<std::uint64_t> &samples, std::uint64_t sample)
{
    if (samples.size() == TRatePlot::kSeconds) {
        samples.erase(samples.begin());
    }
    samples.push_back(sample);
}

// A round top for the axis: 1, 2 or 5 times a power of ten.
std::uint64_t RoundUp(std::uint64_t value)
{
    // For 130 the tries run 1, 2, 5, 10, 20, 50, 100 and stop at 200; an exact 100 stays 100.
    std::uint64_t step = 1;
    while (true) {
        for (const std::uint64_t times : {1, 2, 5}) {
            if (value <= step * times) {
                return step * times;
            }
        }
        step *= 10;
    }
}

}  // namespace

TRatePlot::TRatePlot(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(tr("Lines a second, last five minutes"));
    setMinimumHeight(90);
    all_.reserve(kSeconds);
    selected_.reserve(kSeconds);
}

QSize TRatePlot::sizeHint() const
{
    return {400, 140};
}

void TRatePlot::AddSample(std::uint64_t all, std::uint64_t selected)
{
    Push(all_, all);
    if (connection_ != 0) {
        Push(selected_, selected);
    }
    update();
}

void TRatePlot::SelectionChanged(std::uint32_t connection)
{
    if (connection == connection_) {
        return;
    }
    connection_ = connection;
    // Samples of the previous connection must not run on into the new one's curve.
    selected_.clear();
    update();
}

void TRatePlot::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette colours = palette();
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    // At least 1, so that an idle plot does not divide by zero when scaling.
    const std::uint64_t highest =
        std::max<std::uint64_t>({1,
                                 all_.empty() ? 0 : *std::max_element(all_.begin(), all_.end()),
                                 selected_.empty() ? 0 : *std::max_element(selected_.begin(), selected_.end())});
    const std::uint64_t top = RoundUp(highest);
    const QString topText = QString::number(top);
    const int left = metrics.horizontalAdvance(topText) + 6;
    // With a line height of 16 and a height of 140, the area runs from 24 to 116, leaving room for
    // the legend above and the time labels below.
    const QRectF area(left, line / 2.0 + line, width() - left - 4, height() - 2.5 * line - line / 2.0);
    if (area.width() < 10 || area.height() < 10) {
        return;
    }

    // The legend on the first line, the axes and their labels around the
    // area.
    painter.setPen(colours.color(QPalette::WindowText));
    const QColor allColour = colours.color(QPalette::WindowText);
    // With none selected, 1 is a filler and the colour goes unused.
    const QColor selectedColour = ConnectionColour(connection_ != 0 ? connection_ : 1, colours);
    QString legend = tr("Lines/s: all");
    painter.drawText(QPointF(left, line - metrics.descent()), legend);
    if (connection_ != 0) {
        const int at = left + metrics.horizontalAdvance(legend + QStringLiteral("   "));
        painter.setPen(selectedColour);
        painter.drawText(QPointF(at, line - metrics.descent()), tr("#%1").arg(connection_));
    }
    painter.setPen(colours.color(QPalette::PlaceholderText));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    painter.drawText(QRectF(0, area.top() - line / 2.0, left - 4, line), Qt::AlignRight | Qt::AlignVCenter, topText);
    painter.drawText(
        QRectF(0, area.bottom() - line / 2.0, left - 4, line), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    const QRectF below(area.left(), area.bottom() + 2, area.width(), line);
    painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, tr("−5 min"));
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop, tr("seconds"));
    painter.drawText(below, Qt::AlignRight | Qt::AlignTop, tr("now"));

    const auto draw = [&](const std::vector<std::uint64_t> &samples, const QColor &colour, qreal width) {
        if (samples.size() < 2) {
            return;
        }
        QPainterPath path;
        const qreal step = area.width() / static_cast<qreal>(kSeconds - 1);
        // Aligns short histories to the right: 10 samples fill slots 290 to 299, so the newest
        // sits at the right edge.
        const std::size_t first = kSeconds - samples.size();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Widget coordinates grow downwards, so a value is subtracted from the bottom; one
            // equal to top touches the upper edge.
            const QPointF point(
                area.left() + static_cast<qreal>(first + i) * step,
                area.bottom() - area.height() * static_cast<qreal>(samples[i]) / static_cast<qreal>(top));
            if (i == 0) {
                path.moveTo(point);
            } else {
                path.lineTo(point);
            }
        }
        painter.setPen(QPen(colour, width));
        painter.drawPath(path);
    };
    // Drawn first, so that the selected curve lies over it.
    draw(all_, allColour, 1.5);
    if (connection_ != 0) {
        draw(selected_, selectedColour, 2);
    }
}
