#include "ControlPictures.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <array>
#include <cmath>

namespace {

constexpr std::array<const char *, 32> kC0{"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                           "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                           "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
constexpr std::array<const char *, 32> kC1{"PAD", "HOP", "BPH", "NBH", "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
                                           "PLD", "PLU", "RI",  "SS2", "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
                                           "SPA", "EPA", "SOS", "SGC", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};

// Small enough to sit inside the row with a frame around it, large enough
// to read at scale 1.
QFont PictureFont(const QFont &font)
{
    QFont small = font;
    if (font.pixelSize() > 0) {
        small.setPixelSize(std::max(7, static_cast<int>(std::lround(font.pixelSize() * 0.8))));
    } else {
        small.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.8));
    }
    small.setKerning(false);
    return small;
}

}  // namespace

const char *ControlPictureName(char16_t code)
{
    if (code < 0x20) {
        return code == u'\t' ? nullptr : kC0[code];
    }
    if (code == 0x7F) {
        return "DEL";
    }
    if (code >= 0x80 && code < 0xA0) {
        return kC1[code - 0x80];
    }
    if (code == 0x2028) {
        return "LSEP";
    }
    if (code == 0x2029) {
        return "PSEP";
    }
    return nullptr;
}

TControlPictures::TControlPictures(const QFont &font)
    : font_(PictureFont(font)), metrics_(font_), padding_(std::ceil(metrics_.averageCharWidth() / 2))
{
}

qreal TControlPictures::Width(char16_t code) const
{
    // Whole pixels, so that the frame and what follows stay on the grid.
    return std::ceil(metrics_.horizontalAdvance(QLatin1String(ControlPictureName(code))) + 2 * padding_ + 2);
}

void TControlPictures::Draw(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour) const
{
    painter.save();
    // Half a pixel in, so that a one-pixel frame covers whole pixels.
    const qreal inset = 1.5;
    const QRectF box = cell.adjusted(inset, inset, -inset, -inset);
    QColor frame = colour;
    frame.setAlphaF(0.6f);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(box);
    painter.setFont(font_);
    painter.setPen(colour);
    painter.drawText(cell, Qt::AlignCenter, QLatin1String(ControlPictureName(code)));
    painter.restore();
}
