#pragma once

#include <vintrel_list/RowStore.h>
#include "ControlPictures.h"
#include "NarrowGlyphs.h"

#include <QFont>
#include <QStringView>

#include <array>
#include <cstdint>

// The measures every row of the list shares: its font with kerning off, its
// height, and the advance of every 7-bit character, so that
// the width of a row from the receiver is a sum of table entries and needs
// no text shaping.
class TRowMetrics {
public:
    explicit TRowMetrics(const QFont &font);

    const QFont &Font() const { return font_; }
    const TControlPictures &Pictures() const { return pictures_; }
    const TNarrowGlyphs &Glyphs() const { return glyphs_; }
    int RowHeight() const { return rowHeight_; }

    // The width a row is drawn with.
    qreal Width(const TRowStore::TRowBytes &row) const;
    qreal Width(QStringView row) const;
    // The width of a run of 7-bit characters and U+FFFD, from the table; -1
    // when the run holds any other character.
    qreal NarrowRunWidth(QStringView run) const;

private:
    QFont font_;
    TControlPictures pictures_;
    TNarrowGlyphs glyphs_;
    int rowHeight_;
    // Indexed by byte of a narrow row: 7-bit characters, then U+FFFD.
    std::array<qreal, 129> advances_{};
    // The same advances in 64ths of a pixel, when every advance is a whole
    // number of 64ths, as a font's are: a sum of them is then exact in any
    // order, and adds up as integers.
    std::array<std::int32_t, 129> advanceUnits_{};
    bool wholeUnits_ = false;
};
