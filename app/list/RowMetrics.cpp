#include "RowMetrics.h"

#include <QFontMetricsF>

#include <cmath>
#include <cstring>

namespace {

QFont WithoutKerning(QFont font)
{
    // Without kerning a run of characters is as wide as the sum of their
    // advances.
    font.setKerning(false);
    return font;
}

// A font's advances are whole 64ths of a pixel.
constexpr qreal kUnitsPerPixel = 64;

// Whether width is a whole number of 64ths, small enough that the sums of
// the longest rows stay exact in a double.
bool WholeUnits(qreal width)
{
    const qreal units = width * kUnitsPerPixel;
    return units >= 0 && units < 65536 && units == std::floor(units);
}

}  // namespace

TRowMetrics::TRowMetrics(const QFont &font) : font_(WithoutKerning(font)), pictures_(font_), glyphs_(font_)
{
    const QFontMetricsF metrics(font_);
    rowHeight_ = static_cast<int>(std::ceil(metrics.lineSpacing()));
    tabWidth_ = 8 * metrics.horizontalAdvance(QLatin1Char(' '));
    for (char16_t code = 0; code < 0x80; ++code) {
        advances_[code] =
            ControlPictureName(code) != nullptr ? pictures_.Width(code) : metrics.horizontalAdvance(QChar(code));
    }
    advances_[TRowStore::kReplacementByte] = metrics.horizontalAdvance(QChar(0xFFFD));
    wholeUnits_ = WholeUnits(tabWidth_);
    for (std::size_t byte = 0; byte < advances_.size(); ++byte) {
        wholeUnits_ = wholeUnits_ && WholeUnits(advances_[byte]);
        advanceUnits_[byte] = static_cast<std::int32_t>(advances_[byte] * kUnitsPerPixel);
    }
}

qreal TRowMetrics::NextTabStop(qreal x) const
{
    return (std::floor(x / tabWidth_ + 1e-6) + 1) * tabWidth_;
}

qreal TRowMetrics::Width(const TRowStore::TRowBytes &row) const
{
    if (row.Wide) {
        QString text(static_cast<qsizetype>(row.Size / 2), Qt::Uninitialized);
        std::memcpy(text.data(), row.Data, row.Size);
        return Width(text);
    }
    qreal width = 0;
    if (!wholeUnits_) {
        for (std::size_t i = 0; i < row.Size; ++i) {
            const auto c = static_cast<unsigned char>(row.Data[i]);
            width = c == '\t' ? NextTabStop(width) : width + advances_[c];
        }
        return width;
    }
    // Every partial sum is a whole number of 64ths, exact in a double, so
    // adding up the run before a tab as integers gives what adding it
    // character by character gives.
    std::int64_t units = 0;
    for (std::size_t i = 0; i < row.Size; ++i) {
        const auto c = static_cast<unsigned char>(row.Data[i]);
        if (c == '\t') {
            width = NextTabStop(width + static_cast<qreal>(units) / kUnitsPerPixel);
            units = 0;
        } else {
            units += advanceUnits_[c];
        }
    }
    return width + static_cast<qreal>(units) / kUnitsPerPixel;
}

qreal TRowMetrics::Width(QStringView row) const
{
    // Rows with characters beyond 7 bits are rare; they are measured as
    // they are drawn, run by run.
    const QFontMetricsF metrics(font_);
    qreal width = 0;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= row.size(); ++i) {
        const char16_t code = i < row.size() ? row[i].unicode() : u'\0';
        const bool special = i == row.size() || code == u'\t' || ControlPictureName(code) != nullptr;
        if (!special) {
            continue;
        }
        width += metrics.horizontalAdvance(row.mid(runStart, i - runStart).toString());
        if (i < row.size()) {
            width = code == u'\t' ? NextTabStop(width) : width + pictures_.Width(code);
        }
        runStart = i + 1;
    }
    return width;
}

qreal TRowMetrics::NarrowRunWidth(QStringView run) const
{
    qreal width = 0;
    for (const QChar c : run) {
        const char16_t code = c.unicode();
        if (code < 0x80) {
            width += advances_[code];
        } else if (code == 0xFFFD) {
            width += advances_[TRowStore::kReplacementByte];
        } else {
            return -1;
        }
    }
    return width;
}
