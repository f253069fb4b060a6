#include "ControlPictures.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <cmath>

namespace {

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
