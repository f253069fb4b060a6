#pragma once

#include <vintrel_list/RowHighlights.h>
#include <vintrel_list/RowTints.h>
#include <vintrel_list/ShownRows.h>

#include <QPointF>
#include <QRect>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

class QFont;
class QPainter;
class QPalette;
class TRowLayout;
class TRowMetrics;

// Draws the rows of the list that are in sight: their tints, the selection,
// what a find has matched, the text, the caret, and the gutter of times and
// connections. Keeps the rows it has drawn laid out for as long as they stay
// in sight, so that a repaint does not shape them again. Knows nothing of
// the widget: each paint is told what is in sight and where.
class TRowPainter {
public:
    // What one paint shows, and where.
    struct TSight {
        int First = 0;   // the row drawn at the top of the view
        int Last = 0;    // one past the last row in sight
        QPointF Origin;  // where the text of row First starts
        int Width = 0;   // the view's
        int Height = 0;
        int TextLeft = 0;  // where the text starts, past the gutter
        int GutterWidth = 0;
        bool DetailsShown = false;
        // The selection, when it shows: [Start, End).
        bool SelectionShown = false;
        TMemoPosition Start;
        TMemoPosition End;
        // The caret, empty when it does not show, and its row by stored
        // number, which stays laid out wherever it is.
        QRect Caret;
        std::ptrdiff_t CaretStored = -1;
        // What is selected of a gutter, by stored row, -1 for none.
        std::ptrdiff_t GutterSelectedStored = -1;
        TTextRange GutterSelected;
    };

    explicit TRowPainter(const TShownRows &rows);
    ~TRowPainter();
    TRowPainter(const TRowPainter &) = delete;
    TRowPainter &operator=(const TRowPainter &) = delete;

    // The measures rows are laid out with: the layouts made with others are
    // forgotten. Must outlive the painter or be replaced first.
    void SetMetrics(const TRowMetrics &metrics);
    void SetHighlights(const TRowHighlights *highlights) { highlights_ = highlights; }
    void SetTints(const TRowTints *tints) { tints_ = tints; }
    // Tinted over the tints.
    void SetMarks(const TRowTints *marks) { marks_ = marks; }

    // The row laid out, the empty row for one outside the list.
    const TRowLayout &LayoutOf(int row) const;
    void ForgetLayouts();
    // The device pixels a pixel has changed: the layouts are made again.
    void SetDevicePixelRatio(qreal ratio);

    void Paint(QPainter &painter, const TSight &sight, const QRect &dirty, const QPalette &colours, const QFont &font);

private:
    QPointF OriginOf(const TSight &sight, int row) const;
    void PaintTints(QPainter &painter, const TSight &sight, const QRect &dirty, const QPalette &colours) const;
    void PaintMatches(QPainter &painter,
                      const TSight &sight,
                      std::size_t stored,
                      const TRowLayout &layout,
                      const QPointF &origin) const;
    void PaintGutter(QPainter &painter, const TSight &sight, int row, const QPalette &colours, const QFont &font) const;
    // Only the rows in sight and the caret's stay laid out.
    void KeepLayoutsInSight(const TSight &sight);

    const TShownRows &rows_;
    const TRowMetrics *metrics_ = nullptr;
    const TRowHighlights *highlights_ = nullptr;
    const TRowTints *tints_ = nullptr;
    const TRowTints *marks_ = nullptr;
    mutable std::vector<TTextRange> matches_;
    // By stored row, -1 for the empty layout.
    mutable std::unordered_map<std::ptrdiff_t, std::unique_ptr<TRowLayout>> layouts_;
    qreal layoutsRatio_ = 0;
};
