/*
 * Cuts a row into segments, text pieces and control boxes, each knowing its columns and its x
 * range, and answers every question of place from that list. The constructor walks the row once
 * and measures the segments from left to right, so both columns and x positions rise along the
 * list and can be searched by halves. Shaping is put off to LayoutOf, which keeps its result in
 * the segment. Drawing and the column lookups go through it only where the tables do not serve.
 */
#include "RowLayout.h"

#include <vintrel_shown/ShownText.h>
#include "ControlPictures.h"
#include "OneLineLayout.h"
#include "RowMetrics.h"

#include <QPainter>
#include <QPalette>
#include <QTextLine>

#include <algorithm>
#include <iterator>

namespace {

// Shown as they are they would be frame marks or missing glyphs.
QString DrawnRun(QStringView run)
{
    QString drawn = run.toString();
    // One character is swapped for one, so offsets into the drawn run remain offsets into the
    // row's piece.
    for (QChar &c : drawn) {
        if (ShownAs(c.unicode()) == TShown::Replacement) {
            c = QChar(QChar::ReplacementCharacter);
        }
    }
    return drawn;
}

}  // namespace

TRowLayout::TRowLayout(const QString &row, const TRowMetrics &metrics) : text_(row), metrics_(metrics)
{
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const char16_t code = text_[i].unicode();
        if (code >= 0x20 && code < 0x7F) {
            continue;
        }
        // The text before the box is added first, because its width decides where the box starts.
        // With a control character at column 2 of five, the segments are [0, 2), [2, 3) and [3,
        // 5). Two boxes in a row give an empty run between them, for which AddText adds nothing.
        if (ControlPictureName(code) != nullptr) {
            AddText(runStart, i);
            const qreal width = metrics_.Pictures().Width(code);
            segments_.push_back({TKind::Control, i, i + 1, width_, width, false, nullptr});
            width_ += width;
            runStart = i + 1;
        }
    }
    AddText(runStart, text_.size());
}

// A run of text goes in pieces, so that a row of thousands of characters
// costs the shaping of the few pieces in sight, not of the whole row. A
// piece of 7-bit characters is measured from the table, which with kerning
// off is exactly what shaping gives; any other piece is shaped at once.
void TRowLayout::AddText(qsizetype from, qsizetype to)
{
    constexpr qsizetype kPiece = 128;
    while (from < to) {
        qsizetype end = std::min(to, from + kPiece);
        // A surrogate pair must not be split between pieces, as neither half can be shaped alone;
        // such a piece is 129 units long.
        if (end < to && text_[end - 1].isHighSurrogate()) {
            ++end;
        }
        const QStringView run = QStringView(text_).mid(from, end - from);
        TSegment piece{TKind::Text, from, end, width_, 0, metrics_.Glyphs().Plain(run), nullptr};
        piece.Width = metrics_.NarrowRunWidth(run);
        // A negative width means the table lacks a character of the run. The true width is needed
        // now, since the next segment starts where this one ends; the layout moves into the list
        // with the piece and is not made twice.
        if (piece.Width < 0) {
            piece.Width = LayoutOf(piece).lineAt(0).horizontalAdvance();
        }
        width_ += piece.Width;
        segments_.push_back(std::move(piece));
        from = end;
    }
}

const QTextLayout &TRowLayout::LayoutOf(const TSegment &segment) const
{
    if (!segment.Layout) {
        shaped_ += static_cast<std::uint64_t>(segment.To - segment.From);
        segment.Layout =
            LayOutOnOneLine(DrawnRun(QStringView(text_).mid(segment.From, segment.To - segment.From)), metrics_.Font());
    }
    return *segment.Layout;
}

const TRowLayout::TSegment *TRowLayout::SegmentAt(qsizetype column) const
{
    // Finds the first segment that ends after column, so a column on a border belongs to the
    // segment on its right. The row's length lies past them all and gives null, which X turns into
    // the full width.
    const auto found = std::upper_bound(
        segments_.begin(), segments_.end(), column, [](qsizetype c, const TSegment &s) { return c < s.To; });
    return found == segments_.end() ? nullptr : &*found;
}

qreal TRowLayout::X(qsizetype column) const
{
    const TSegment *segment = SegmentAt(column);
    if (segment == nullptr) {
        return width_;
    }
    if (segment->Kind != TKind::Text) {
        return segment->X;
    }
    placed_ += static_cast<std::uint64_t>(column - segment->From);
    if (segment->Plain) {
        return segment->X + metrics_.Glyphs().Advance(QStringView(text_).mid(segment->From, column - segment->From));
    }
    return segment->X + LayoutOf(*segment).lineAt(0).cursorToX(static_cast<int>(column - segment->From));
}

qsizetype TRowLayout::ColumnAt(qreal x) const
{
    for (const TSegment &segment : segments_) {
        if (x >= segment.X + segment.Width) {
            continue;
        }
        // A control box has no column inside it, so its middle decides: for a box at 20 that is 10
        // wide, x 24 gives the column before it and x 25 the one after.
        if (segment.Kind != TKind::Text) {
            return x < segment.X + segment.Width / 2 ? segment.From : segment.To;
        }
        return segment.From + LayoutOf(segment).lineAt(0).xToCursor(x - segment.X, QTextLine::CursorBetweenCharacters);
    }
    return text_.size();
}

std::pair<qsizetype, qsizetype> TRowLayout::ColumnsBetween(qreal left, qreal right) const
{
    const auto first = std::upper_bound(
        segments_.begin(), segments_.end(), left, [](qreal x, const TSegment &s) { return x < s.X + s.Width; });
    // Starting at first keeps last from falling before it. Whole pieces are returned, so the range
    // may be wider than asked: with pieces 100 wide, 150 to 250 gives the second and third.
    const auto last =
        std::lower_bound(first, segments_.end(), right, [](const TSegment &s, qreal x) { return s.X < x; });
    if (first == last) {
        const qsizetype at = first == segments_.end() ? text_.size() : first->From;
        return {at, at};
    }
    return {first->From, std::prev(last)->To};
}

void TRowLayout::Draw(QPainter &painter,
                      const QPointF &origin,
                      const QPalette &palette,
                      qsizetype selectionFrom,
                      qsizetype selectionTo) const
{
    const qreal height = metrics_.RowHeight();
    // Only what falls inside the device is drawn, and so shaped.
    const qreal left = -origin.x();
    // The origin moves left as the row scrolls: at -300 on a device 800 wide, x from 300 to 1100
    // of the row is in sight.
    const qreal right = left + (painter.device() != nullptr ? painter.device()->width() : width_);
    for (const TSegment &segment : segments_) {
        if (segment.X + segment.Width < left || segment.X > right) {
            continue;
        }
        // Clamping both ends to the segment leaves the selected part of it, or an empty range when
        // the selection lies elsewhere: for segment [8, 16), selection [5, 12) gives [8, 12) and
        // [20, 30) gives [16, 16).
        const qsizetype from = std::clamp(selectionFrom, segment.From, segment.To);
        const qsizetype to = std::clamp(selectionTo, segment.From, segment.To);
        const QPointF at = origin + QPointF(segment.X, 0);
        if (segment.Kind == TKind::Text) {
            QList<QTextLayout::FormatRange> selections;
            if (from < to) {
                QTextLayout::FormatRange range;
                range.start = static_cast<int>(from - segment.From);
                range.length = static_cast<int>(to - from);
                range.format.setBackground(palette.brush(QPalette::Highlight));
                range.format.setForeground(palette.brush(QPalette::HighlightedText));
                selections << range;
            }
            painter.setPen(palette.color(QPalette::Text));
            // A row as most are, unselected and printable 7-bit, needs no
            // layout to be drawn.
            if (selections.isEmpty() &&
                metrics_.Glyphs().Draw(painter, at, QStringView(text_).mid(segment.From, segment.To - segment.From))) {
                continue;
            }
            LayoutOf(segment).draw(&painter, at, selections);
            continue;
        }
        const QRectF cell(at, QSizeF(segment.Width, height));
        const bool selected = from < to;
        if (selected) {
            painter.fillRect(cell, palette.brush(QPalette::Highlight));
        }
        if (segment.Kind == TKind::Control) {
            metrics_.Pictures().Draw(painter,
                                     cell,
                                     text_[segment.From].unicode(),
                                     palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        }
    }
}
