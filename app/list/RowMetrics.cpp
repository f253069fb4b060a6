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
    for (char16_t code = 0; code < 0x80; ++code) {
        advances_[code] =
            ControlPictureName(code) != nullptr ? pictures_.Width(code) : metrics.horizontalAdvance(QChar(code));
    }
    advances_[TRowStore::kReplacementByte] = metrics.horizontalAdvance(QChar(0xFFFD));
    wholeUnits_ = true;
    for (std::size_t byte = 0; byte < advances_.size(); ++byte) {
        wholeUnits_ = wholeUnits_ && WholeUnits(advances_[byte]);
        advanceUnits_[byte] = static_cast<std::int32_t>(advances_[byte] * kUnitsPerPixel);
    }
}

qreal TRowMetrics::Width(const TRowStore::TRowBytes &row) const
{
    if (row.Wide) {
        QString text(static_cast<qsizetype>(row.Size / 2), Qt::Uninitialized);
        std::memcpy(text.data(), row.Data, row.Size);
        return Width(text);
    }
    if (!wholeUnits_) {
        qreal width = 0;
        for (std::size_t i = 0; i < row.Size; ++i) {
            width += advances_[static_cast<unsigned char>(row.Data[i])];
        }
        return width;
    }
    // Every partial sum is a whole number of 64ths, exact in a double, so
    // adding them up as integers gives what adding them one by one gives.
    std::int64_t units = 0;
    for (std::size_t i = 0; i < row.Size; ++i) {
        units += advanceUnits_[static_cast<unsigned char>(row.Data[i])];
    }
    return static_cast<qreal>(units) / kUnitsPerPixel;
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
        const bool special = i == row.size() || ControlPictureName(code) != nullptr;
        if (!special) {
            continue;
        }
        width += metrics.horizontalAdvance(row.mid(runStart, i - runStart).toString());
        if (i < row.size()) {
            width += pictures_.Width(code);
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
