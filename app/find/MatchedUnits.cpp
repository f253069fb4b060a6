/*
 * Maps stored characters to the units a find compares, and back to bytes for narrow rows.
 * ShownUnit decides one character at a time and also fills the byte table; NarrowByte goes the
 * other way, and FoldCase works in place on units.
 */
#include "MatchedUnits.h"

#include <vintrel_list/RowText.h>
#include <vintrel_shown/ShownText.h>

#include <QChar>

namespace {

std::array<char16_t, 256> MakeNarrowShown()
{
    std::array<char16_t, 256> shown{};
    for (std::size_t b = 0; b < shown.size(); ++b) {
        shown[b] = ShownUnit(TRowText::NarrowCharacter(static_cast<unsigned char>(b)));
    }
    return shown;
}

}  // namespace

// Filled by dynamic initialisation, so static initialisers in other source files must not rely on
// it.
const std::array<char16_t, 256> kNarrowShownUnits = MakeNarrowShown();

char16_t ShownUnit(char16_t unit)
{
    switch (ShownAs(unit)) {
    case TShown::Picture:
        return static_cast<char16_t>(PlainTextPicture(unit));
    case TShown::Replacement:
        return static_cast<char16_t>(kReplacementCharacter);
    case TShown::Itself:
    case TShown::Dropped:
        break;
    }
    // A dropped character comes back unchanged too, so the result alone does not tell it from one
    // shown as itself.
    return unit;
}

int NarrowByte(char16_t shown)
{
    if ((shown >= 0x20 && shown < 0x7F) || shown == kReplacementCharacter) {
        return TRowText::NarrowByte(shown);
    }
    // Pictures sit 0x2400 above their controls: 0x2409 gives 0x09. U+2400 itself ends at -1.
    if (shown > 0x2400 && shown < 0x2420) {
        return TRowText::NarrowByte(static_cast<char16_t>(shown - 0x2400));
    }
    if (shown == 0x2421) {
        return TRowText::NarrowByte(0x7F);
    }
    return -1;
}

bool CanBeInGutter(unsigned char b)
{
    return (b >= '0' && b <= '9') || b == ':' || b == '.' || b == ' ' || b == '#';
}

void FoldCase(char16_t *units, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            units[i] = FoldedByte(static_cast<unsigned char>(unit));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, units[i + 1]));
            // The pair is rewritten only by another pair, so the length never changes.
            if (QChar::requiresSurrogates(folded)) {
                units[i] = QChar::highSurrogate(folded);
                units[i + 1] = QChar::lowSurrogate(folded);
            }
            ++i;
        } else {
            units[i] = static_cast<char16_t>(QChar::toCaseFolded(char32_t{unit}));
        }
    }
}
