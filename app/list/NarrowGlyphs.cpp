/*
 * Draws and measures runs of printable 7-bit text from a table built by shaping every pair of
 * those characters once per font. The constructor fetches the table from a cache shared by the
 * process, and Shaped fills it on the first request for a font. Plain decides whether a run may
 * use the table; Draw asks it itself, while Advance relies on the caller having done so. With no
 * table Plain is false for every run, so Draw leaves them all to the caller.
 */
#include "NarrowGlyphs.h"

#include "OneLineLayout.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QTextLayout>
#include <QTextLine>

#include <algorithm>
#include <unordered_map>

TNarrowGlyphs::TNarrowGlyphs(const QFont &font) : table_(TableFor(font))
{
}

std::shared_ptr<const TNarrowGlyphs::TTable> TNarrowGlyphs::TableFor(const QFont &font)
{
    // Nothing locks this map, so objects of this class have to be made on one thread.
    static std::unordered_map<QString, std::shared_ptr<const TTable>> tables;
    const QString key = font.key();
    const auto found = tables.find(key);
    if (found != tables.end()) {
        return found->second;
    }
    std::optional<TTable> shaped = Shaped(font);
    auto table = shaped ? std::make_shared<const TTable>(std::move(*shaped)) : nullptr;
    // A null table is stored as well, so a font that failed is not shaped again for each new
    // object.
    tables.emplace(key, table);
    return table;
}

std::optional<TNarrowGlyphs::TTable> TNarrowGlyphs::Shaped(const QFont &font)
{
    // Every ordered pair of the characters, each followed by a space, which
    // no font joins to a neighbour: a pair that shaping joins or moves
    // shows in its own three glyphs, and the others are not disturbed.
    QString pairs;
    // 95 characters make 9025 pairs, or 27075 characters with the spaces.
    constexpr auto kPairs = static_cast<qsizetype>(kCount) * static_cast<qsizetype>(kCount);
    pairs.reserve(3 * kPairs);
    for (char16_t a = kFirst; a < kEnd; ++a) {
        for (char16_t b = kFirst; b < kEnd; ++b) {
            pairs.append(QChar(a));
            pairs.append(QChar(b));
            pairs.append(QChar(u' '));
        }
    }
    const std::unique_ptr<QTextLayout> layout = LayOutOnOneLine(pairs, font);
    const QTextLine line = layout->lineAt(0);
    const QList<QGlyphRun> runs = layout->glyphRuns();
    // The table holds one raw font, so text that shaping splits into several runs cannot be
    // described by it.
    if (runs.size() != 1 || runs.front().glyphIndexes().isEmpty()) {
        return std::nullopt;
    }
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();

    TTable table;
    table.rawFont = runs.front().rawFont();
    table.baseline = positions.front().y();
    QString printable;
    for (char16_t c = kFirst; c < kEnd; ++c) {
        printable.append(QChar(c));
    }
    const QList<quint32> own = table.rawFont.glyphIndexesForString(printable);
    if (own.size() != static_cast<qsizetype>(kCount)) {
        return std::nullopt;
    }
    std::copy(own.begin(), own.end(), table.glyphs.begin());
    // The space is also the mark that ends each pair in the walk below.
    const quint32 space = table.glyphs[u' ' - kFirst];
    std::array<bool, kCount> measured{};
    // The advance of each character is where it is first drawn as itself;
    // every other place must agree.
    const auto agrees = [&](std::size_t at, qreal advance) {
        if (!measured[at]) {
            measured[at] = true;
            table.advances[at] = advance;
        }
        return table.advances[at] == advance;
    };
    const auto advanceAt = [&](qsizetype glyph) {
        // The last glyph has no neighbour to measure against, so the end of the line stands in for
        // it.
        return (glyph + 1 < glyphs.size() ? positions[glyph + 1].x() : line.naturalTextWidth()) - positions[glyph].x();
    };
    // Counted apart from pair, because a joined pair has fewer glyphs: if "fi" becomes one glyph,
    // it and its space take two places instead of three.
    qsizetype glyph = 0;
    for (qsizetype pair = 0; pair < kPairs; ++pair) {
        const std::size_t a = pairs[3 * pair].unicode() - kFirst;
        const std::size_t b = pairs[3 * pair + 1].unicode() - kFirst;
        // The bound is tested first, as the rest reads up to glyph + 2. The advances come last, so
        // that one is recorded only from a place where the glyphs and baseline already match.
        const bool plain = glyph + 2 < glyphs.size() && glyphs[glyph] == table.glyphs[a] &&
                           glyphs[glyph + 1] == table.glyphs[b] && glyphs[glyph + 2] == space &&
                           positions[glyph].y() == table.baseline && positions[glyph + 1].y() == table.baseline &&
                           agrees(a, advanceAt(glyph)) && agrees(b, advanceAt(glyph + 1));
        if (plain) {
            // Plain computes the same index: 'f' is 70 and 'i' is 73, so "fi" is bit 70 * 95 + 73
            // = 6723.
            table.plainPairs.set(a * kCount + b);
            glyph += 3;
            continue;
        }
        // Past this pair's space, for the next.
        while (glyph < glyphs.size() && glyphs[glyph] != space) {
            ++glyph;
        }
        ++glyph;
    }
    // Glyphs left over or overrun mean that the walk lost step with the pairs, and a character
    // never measured has no advance to place it by. Either one rejects the whole table.
    if (glyph != glyphs.size() || std::find(measured.begin(), measured.end(), false) != measured.end()) {
        return std::nullopt;
    }
    return table;
}

bool TNarrowGlyphs::Plain(QStringView run) const
{
    const TTable *table = table_.get();
    if (table == nullptr) {
        return false;
    }
    // The range is checked for the whole run first, since the subtraction of kFirst below would
    // otherwise give an index outside the bitset. An empty run passes both loops and is plain.
    for (const QChar c : run) {
        if (c.unicode() < kFirst || c.unicode() >= kEnd) {
            return false;
        }
    }
    for (qsizetype i = 1; i < run.size(); ++i) {
        if (!table->plainPairs.test((run[i - 1].unicode() - kFirst) * kCount + (run[i].unicode() - kFirst))) {
            return false;
        }
    }
    return true;
}

qreal TNarrowGlyphs::Advance(QStringView run) const
{
    qreal x = 0;
    for (const QChar c : run) {
        // Neither the table nor the index is checked here, so Plain must have returned true for
        // this run.
        x += table_->advances[c.unicode() - kFirst];
    }
    return x;
}

bool TNarrowGlyphs::Draw(QPainter &painter, const QPointF &origin, QStringView run) const
{
    // Scaled, as on a screen of more than one device pixel to a pixel, text
    // layout's glyphs may be placed otherwise.
    if (painter.deviceTransform().type() > QTransform::TxTranslate || !Plain(run)) {
        // Returned before anything is painted, so the caller can draw the whole run another way
        // without drawing over part of it.
        return false;
    }
    const TTable *table = table_.get();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(run.size());
    positions.reserve(run.size());
    qreal x = 0;
    for (const QChar c : run) {
        const std::size_t at = c.unicode() - kFirst;
        glyphs.append(table->glyphs[at]);
        // Positions are relative to origin: advances of 7 and 5 put three glyphs at x 0, 7 and 12,
        // all on the table's baseline.
        positions.append(QPointF(x, table->baseline));
        x += table->advances[at];
    }
    QGlyphRun glyphRun;
    glyphRun.setRawFont(table->rawFont);
    glyphRun.setGlyphIndexes(glyphs);
    glyphRun.setPositions(positions);
    painter.drawGlyphRun(origin, glyphRun);
    return true;
}
