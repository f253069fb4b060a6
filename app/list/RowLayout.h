#pragma once

#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;
class QPalette;
class TRowMetrics;

// One row of the list laid out for drawing: runs of text, tab stops and the
// boxes of control characters side by side on one line. Only rows in sight
// are ever laid out, and of a long row only the pieces in sight are shaped:
// the others are measured from the table of advances. Positions are UTF-16
// offsets into the row.
class TRowLayout {
public:
    TRowLayout(const QString &row, const TRowMetrics &metrics);

    qsizetype Length() const { return text_.size(); }
    qreal Width() const { return width_; }
    // Left edge of the character at column, or the row's end.
    qreal X(qsizetype column) const;
    // The column whose edge is nearest to x.
    qsizetype ColumnAt(qreal x) const;
    // Draws the row with its top left at origin, columns [selectionFrom,
    // selectionTo) highlighted.
    void Draw(QPainter &painter,
              const QPointF &origin,
              const QPalette &palette,
              qsizetype selectionFrom,
              qsizetype selectionTo) const;

private:
    enum class TKind { Text, Tab, Control };
    struct TSegment {
        TKind Kind;
        qsizetype From;
        qsizetype To;
        qreal X;
        qreal Width;
        // Text only, made when the piece is first drawn through text layout
        // or asked about.
        mutable std::unique_ptr<QTextLayout> Layout;
    };

    const TSegment *SegmentAt(qsizetype column) const;
    void AddText(qsizetype from, qsizetype to);
    const QTextLayout &LayoutOf(const TSegment &segment) const;

    QString text_;
    const TRowMetrics &metrics_;
    std::vector<TSegment> segments_;
    qreal width_ = 0;
};
