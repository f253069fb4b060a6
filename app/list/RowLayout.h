#pragma once

#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QPainter;
class QPalette;
class TRowMetrics;

// One row of the list laid out for drawing: runs of text and the
// boxes of control characters side by side on one line. Only rows in sight
// are ever laid out, and of a long row only the pieces in sight are shaped:
// the others are measured from the table of advances. A piece of plain
// characters is placed from the table of glyphs, caret and matches too, and
// is never shaped at all. Positions are UTF-16 offsets into the row.
class TRowLayout {
public:
    TRowLayout(const QString &row, const TRowMetrics &metrics);

    qsizetype Length() const { return text_.size(); }
    qreal Width() const { return width_; }
    // Left edge of the character at column, or the row's end.
    qreal X(qsizetype column) const;
    // The column whose edge is nearest to x.
    qsizetype ColumnAt(qreal x) const;
    // The columns [first, second) of the pieces that reach into [left,
    // right): what may show between those x positions.
    std::pair<qsizetype, qsizetype> ColumnsBetween(qreal left, qreal right) const;
    // How many characters the list's rows have given to text layout to be
    // shaped, and how many have been passed over to place a column, since
    // the process started: what a long row costs. The main thread.
    static std::uint64_t ShapedCharacters() { return shaped_; }
    static std::uint64_t PlacedCharacters() { return placed_; }
    // Draws the row with its top left at origin, columns [selectionFrom,
    // selectionTo) highlighted.
    void Draw(QPainter &painter,
              const QPointF &origin,
              const QPalette &palette,
              qsizetype selectionFrom,
              qsizetype selectionTo) const;

private:
    enum class TKind { Text, Control };
    struct TSegment {
        TKind Kind;
        qsizetype From;
        qsizetype To;
        qreal X;
        qreal Width;
        // Text only: placed from the table of glyphs, never shaped.
        bool Plain;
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
    static inline std::uint64_t shaped_ = 0;
    static inline std::uint64_t placed_ = 0;
};
