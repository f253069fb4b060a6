#include <vintrel_connections/GapMarks.h>

#include <vintrel_list/RowStore.h>

#include <cmath>

QColor TGapMarks::Colour(const QPalette &palette)
{
    // Vermilion mixed into the base by so much that the text over it stays
    // readable, as the pinned highlights are.
    constexpr qreal kShare = 0.35;
    const QColor base = palette.color(QPalette::Base);
    const QColor warning(0xD5, 0x5E, 0x00);
    const auto mix = [](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * kShare)); };
    return {mix(base.red(), warning.red()), mix(base.green(), warning.green()), mix(base.blue(), warning.blue())};
}

bool TGapMarks::Tint(std::size_t stored, const QPalette &palette, QColor &colour) const
{
    if (overMs_ == 0) {
        return false;
    }
    const std::uint32_t gap = rows_.Details(stored).GapMs;
    if (gap == TRowStore::TRowDetails::kNoGap || gap <= overMs_) {
        return false;
    }
    colour = Colour(palette);
    return true;
}
