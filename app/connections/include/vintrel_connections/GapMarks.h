#pragma once

#include <vintrel_list/RowTints.h>

#include <cstdint>

class TRowStore;

// "Mark gaps over N ms": every row whose gap since the row of its
// connection before it is over N ms, tinted in a warning colour mixed from
// the theme. Asked only for the rows being drawn. Main thread only.
class TGapMarks : public TRowTints {
public:
    explicit TGapMarks(const TRowStore &rows) : rows_(rows) {}

    void SetOverMs(std::uint32_t ms) { overMs_ = ms; }
    std::uint32_t OverMs() const { return overMs_; }
    bool Tint(std::size_t stored, const QPalette &palette, QColor &colour) const override;
    // The warning colour in this palette.
    static QColor Colour(const QPalette &palette);

private:
    const TRowStore &rows_;
    std::uint32_t overMs_ = 0;
};
