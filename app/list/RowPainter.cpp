/*
 * Paints the rows in sight in layers, each over the one before: tints, then row by row the
 * selected line break, the matches and the text with its selection, then the caret and last the
 * gutters. Rows are addressed by their place in the view, but layouts, tints and matches go by
 * stored number, which rows_ translates. LayoutOf makes a layout on first use and keeps it in
 * layouts_; the end of each paint discards those out of sight. A change of metrics or of device
 * pixel ratio discards them all.
 */
#include "RowPainter.h"

#include <vintrel_list/RowDetails.h>
#include "RowLayout.h"
#include "RowMetrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace {

QColor FoundColour()
{
    return {255, 214, 0, 160};
}

}  // namespace

TRowPainter::TRowPainter(const TShownRows &rows) : rows_(rows)
{
}

// Defined here because destroying the map of layouts needs the whole TRowLayout, which the header
// only declares.
TRowPainter::~TRowPainter() = default;

// Has to be called before the first LayoutOf or Paint, as metrics_ starts null and both
// dereference it.
void TRowPainter::SetMetrics(const TRowMetrics &metrics)
{
    // The layouts refer to the metrics they were made with.
    ForgetLayouts();
    metrics_ = &metrics;
}

// Keyed by stored number, so a layout stays with its row when the row moves in the view. The
// reference holds until the layouts are forgotten or a paint drops this one; adding others does
// not move it.
const TRowLayout &TRowPainter::LayoutOf(int row) const
{
    const bool inList = row >= 0 && row < rows_.Count();
    const std::ptrdiff_t stored = inList ? static_cast<std::ptrdiff_t>(rows_.StoredOf(row)) : -1;
    std::unique_ptr<TRowLayout> &layout = layouts_[stored];
    if (layout == nullptr) {
        layout = std::make_unique<TRowLayout>(inList ? rows_.Store().Row(rows_.StoredOf(row)) : QString(), *metrics_);
    }
    return *layout;
}

void TRowPainter::ForgetLayouts()
{
    layouts_.clear();
}

void TRowPainter::SetDevicePixelRatio(qreal ratio)
{
    if (ratio != layoutsRatio_) {
        ForgetLayouts();
        layoutsRatio_ = ratio;
    }
}

QPointF TRowPainter::OriginOf(const TSight &sight, int row) const
{
    return sight.Origin + QPointF(0, static_cast<qreal>((row - sight.First) * metrics_->RowHeight()));
}

void TRowPainter::Paint(
    QPainter &painter, const TSight &sight, const QRect &dirty, const QPalette &colours, const QFont &font)
{
    const int height = metrics_->RowHeight();
    if (tints_ != nullptr || marks_ != nullptr) {
        PaintTints(painter, sight, dirty, colours);
    }
    // The gutter stays put as the text scrolls sideways, as line numbers do
    // in an editor: the text is cut off at its edge.
    if (sight.DetailsShown) {
        painter.setClipRect(QRect(sight.TextLeft, 0, sight.Width - sight.TextLeft, sight.Height));
    }
    for (int row = sight.First; row < sight.Last; ++row) {
        const QPointF origin = OriginOf(sight, row);
        // QRect's bottom is its last pixel, not its edge, hence the 1: a dirty area of 20 pixels
        // from 0 has bottom 19, and a row starting at 20 is skipped.
        if (origin.y() + height <= dirty.top() || origin.y() >= dirty.bottom() + 1) {
            continue;
        }
        const TRowLayout &layout = LayoutOf(row);
        qsizetype from = 0;
        qsizetype to = 0;
        // Of a selection from row 3 to row 5, row 3 is selected from the start column on, row 4
        // whole, and row 5 up to the end column.
        if (sight.SelectionShown && row >= sight.Start.Row && row <= sight.End.Row) {
            from = row == sight.Start.Row ? sight.Start.Column : 0;
            to = row == sight.End.Row ? sight.End.Column : layout.Length();
            if (row < sight.End.Row) {
                // The line break is selected too.
                const qreal x = origin.x() + layout.Width();
                painter.fillRect(QRectF(x, origin.y(), height / 3.0, height), colours.brush(QPalette::Highlight));
            }
        }
        if (highlights_ != nullptr) {
            PaintMatches(painter, sight, rows_.StoredOf(row), layout, origin);
        }
        layout.Draw(painter, origin, colours, from, to);
    }
    // Drawn while the clip still holds, so that with the gutter shown a caret scrolled sideways
    // does not run into it.
    if (!sight.Caret.isEmpty()) {
        painter.fillRect(sight.Caret, colours.brush(QPalette::Text));
    }
    if (sight.DetailsShown) {
        painter.setClipping(false);
        for (int row = sight.First; row < sight.Last; ++row) {
            PaintGutter(painter, sight, row, colours, font);
        }
    }
    // Comes last, when no reference to a layout is in use any more.
    KeepLayoutsInSight(sight);
}

void TRowPainter::KeepLayoutsInSight(const TSight &sight)
{
    const int first = sight.First;
    const int last = sight.Last;
    // Stored numbers fall as rows go down the view, so the last row in sight has the lowest: with
    // 90 at the top and 71 at the bottom, 71 to 90 are kept. With nothing in sight the range 0 to
    // -1 is empty and only the caret's layout and the empty one, under -1, stay.
    const std::ptrdiff_t lowest = last > first ? static_cast<std::ptrdiff_t>(rows_.StoredOf(last - 1)) : 0;
    const std::ptrdiff_t highest = last > first ? static_cast<std::ptrdiff_t>(rows_.StoredOf(first)) : -1;
    const std::ptrdiff_t caret = sight.CaretStored;
    std::erase_if(layouts_, [&](const auto &entry) {
        const std::ptrdiff_t stored = entry.first;
        return stored >= 0 && stored != caret && (stored < lowest || stored > highest);
    });
}

// Across the whole width, the gutter too, under everything else.
void TRowPainter::PaintTints(QPainter &painter, const TSight &sight, const QRect &dirty, const QPalette &colours) const
{
    const int height = metrics_->RowHeight();
    QColor colour;
    for (int row = sight.First; row < sight.Last; ++row) {
        const qreal top = OriginOf(sight, row).y();
        if (top + height <= dirty.top() || top >= dirty.bottom() + 1) {
            continue;
        }
        const std::size_t stored = rows_.StoredOf(row);
        // A mark wins over a tint, which is asked only when there is no mark for the row.
        if ((marks_ != nullptr && marks_->Tint(stored, colours, colour)) ||
            (tints_ != nullptr && tints_->Tint(stored, colours, colour))) {
            painter.fillRect(QRectF(0, top, sight.Width, height), colour);
        }
    }
}

// Found text is marked the way readers of web pages know it, under the
// text, so that the selection and the caret still show over it.
void TRowPainter::PaintMatches(
    QPainter &painter, const TSight &sight, std::size_t stored, const TRowLayout &layout, const QPointF &origin) const
{
    // One buffer serves every row and the gutters too, so it is emptied before each use and keeps
    // its capacity.
    matches_.clear();
    highlights_->TextMatches(stored, matches_);
    // Of a long row only the matches in sight are placed.
    const auto [first, end] = layout.ColumnsBetween(-origin.x(), sight.Width - origin.x());
    for (const TTextRange &match : matches_) {
        if (match.To <= first || match.From >= end) {
            continue;
        }
        const qreal left = layout.X(match.From);
        painter.fillRect(QRectF(origin.x() + left, origin.y(), layout.X(match.To) - left, metrics_->RowHeight()),
                         FoundColour());
    }
}

void TRowPainter::PaintGutter(
    QPainter &painter, const TSight &sight, int row, const QPalette &colours, const QFont &font) const
{
    const std::size_t stored = rows_.StoredOf(row);
    const TRowStore::TRowDetails details = rows_.Store().Details(stored);
    // Without a connection number there is nothing to show, and the gutter keeps only its tint.
    if (details.Connection == 0) {
        return;
    }
    const qreal top = OriginOf(sight, row).y();
    const QString gutter = RowDetailsGutter(details);
    const qreal left = sight.TextLeft - sight.GutterWidth;
    if (highlights_ != nullptr) {
        matches_.clear();
        highlights_->DetailsMatches(stored, matches_);
        // Match ranges are offsets into the gutter's text, so the text before each end is
        // measured. The painter's font is not set here: it must already be this one for the
        // measures to fit what is drawn.
        const QFontMetricsF measure(font);
        for (const TTextRange &match : matches_) {
            const qreal from = measure.horizontalAdvance(gutter.left(match.From));
            const qreal to = measure.horizontalAdvance(gutter.left(match.To));
            painter.fillRect(QRectF(left + from, top, to - from, metrics_->RowHeight()), FoundColour());
        }
    }
    // The time dim, the connection's number in its colour, then its gap.
    const qsizetype number = gutter.lastIndexOf(u'#');
    const QFontMetricsF measure(font);
    const qreal numberLeft = left + measure.horizontalAdvance(gutter.left(number));
    const qreal gapLeft = left + measure.horizontalAdvance(gutter + QLatin1String(TGutterFormat::kSeparator));
    const qreal height = metrics_->RowHeight();
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.save();
    painter.setPen(colours.color(QPalette::PlaceholderText));
    painter.drawText(QRectF(left, top, numberLeft - left, height), kFlags, gutter.left(number));
    const QString gap = RowDetailsGap(details);
    if (!gap.isEmpty()) {
        painter.drawText(QRectF(gapLeft, top, left + sight.GutterWidth - gapLeft, height), kFlags, gap);
    }
    painter.setPen(ConnectionColour(details.Connection, colours));
    painter.drawText(QRectF(numberLeft, top, gapLeft - numberLeft, height), kFlags, gutter.mid(number));
    // A find's match selected there, over the rest, as a selection shows.
    if (static_cast<std::ptrdiff_t>(stored) == sight.GutterSelectedStored) {
        const TTextRange &selected = sight.GutterSelected;
        const qreal from = left + measure.horizontalAdvance(gutter.left(selected.From));
        const qreal to = left + measure.horizontalAdvance(gutter.left(selected.To));
        // The fill hides what was drawn beneath, so the selected characters are drawn again in the
        // highlight's text colour.
        painter.fillRect(QRectF(from, top, to - from, height), colours.color(QPalette::Highlight));
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(
            QRectF(from, top, to - from, height), kFlags, gutter.mid(selected.From, selected.To - selected.From));
    }
    painter.restore();
}
