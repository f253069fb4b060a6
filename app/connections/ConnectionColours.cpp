#include "ConnectionColours.h"

#include <array>
#include <cmath>

namespace {

// Okabe and Ito's colours for every kind of colour vision: orange, sky
// blue, bluish green, yellow, blue, vermilion, reddish purple, grey.
constexpr std::array<QRgb, 8> kHues{0xE69F00, 0x56B4E9, 0x009E73, 0xF0E442, 0x0072B2, 0xD55E00, 0xCC79A7, 0x999999};
// How much of the hue goes into the text colour: enough to tell them apart,
// little enough that the text's contrast with the base stays.
constexpr qreal kHueShare = 0.7;

}  // namespace

QColor ConnectionColour(std::uint32_t connection, const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor hue(kHues[(connection + kHues.size() - 1) % kHues.size()]);
    const auto mix = [](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * kHueShare)); };
    return {mix(text.red(), hue.red()), mix(text.green(), hue.green()), mix(text.blue(), hue.blue())};
}
