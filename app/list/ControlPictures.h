#pragma once

#include <vintrel_shown/ShownText.h>

#include <QFont>
#include <QFontMetricsF>

class QColor;
class QPainter;
class QRectF;

// Control characters in a row are drawn as small boxed abbreviations (CR,
// LF, ESC, ...; ControlPictureName), in the row's own font and within its
// height, so that every row is as tall as the others and shows what it holds.

class TControlPictures {
public:
    explicit TControlPictures(const QFont &font);

    // The room the character's box takes in a row; code must have a name.
    qreal Width(char16_t code) const;
    // Draws the box into cell, a row's height high and Width() wide.
    void Draw(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour) const;

private:
    QFont font_;
    QFontMetricsF metrics_;
    qreal padding_;
};
