#pragma once

#include <QRawFont>
#include <QStringView>

#include <array>
#include <bitset>
#include <memory>
#include <optional>

class QFont;
class QPainter;
class QPointF;

// The glyphs of the printable 7-bit characters, drawn straight from a table:
// a run of them is placed glyph by glyph at the sums of their advances,
// which is what shaping gives, kerning being off, where the font joins or
// moves none of them. Which pairs it leaves alone is asked once, by shaping
// every pair; a run with any other pair ("fi" in many fonts) is drawn
// through text layout, as are all runs of a font that moves glyphs about.
class TNarrowGlyphs {
public:
    explicit TNarrowGlyphs(const QFont &font);

    // Draws run with its top left at origin and true, when it holds only
    // printable 7-bit characters in pairs the font leaves alone and the
    // painter only moves what it draws; else false, having drawn nothing.
    // The main thread.
    bool Draw(QPainter &painter, const QPointF &origin, QStringView run) const;
    // Whether run holds only printable 7-bit characters in pairs the font
    // leaves alone: drawn and measured from the table, it needs no layout.
    bool Plain(QStringView run) const;
    // Where the glyph after run goes, run being plain: the sum of its
    // advances, as text layout places it.
    qreal Advance(QStringView run) const;

private:
    static constexpr char16_t kFirst = 0x20;
    static constexpr char16_t kEnd = 0x7F;
    static constexpr std::size_t kCount = kEnd - kFirst;

    struct TTable {
        QRawFont rawFont;
        qreal baseline = 0;  // below the run's top
        std::array<quint32, kCount> glyphs{};
        std::array<qreal, kCount> advances{};
        // Pairs that shaping leaves as two glyphs side by side; by first
        // character, then second.
        std::bitset<kCount * kCount> plainPairs;
    };

    // The table, or nothing when shaping places these characters otherwise.
    static std::optional<TTable> Shaped(const QFont &font);
    // The same, asked once per font in the process: shaping the pairs takes
    // a few milliseconds, and every list of the process shares its font.
    static std::shared_ptr<const TTable> TableFor(const QFont &font);

    std::shared_ptr<const TTable> table_;  // none: all drawn through text layout
};
