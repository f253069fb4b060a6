#include "AppIcon.h"

#include <QPixmap>
#include <QString>

QIcon VintrelTestIcon()
{
    QIcon icon;
    // Drawn on the pixel grid: the scalable drawing blurs below 64 pixels.
    for (const int size : {16, 22, 24, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/vintreltest-%1.png").arg(size), QSize(size, size));
    }
    const QIcon scalable(QStringLiteral(":/icons/vintreltest.svg"));
    for (const int size : {64, 128, 256}) {
        const QPixmap pixmap = scalable.pixmap(QSize(size, size), 1.0);
        if (pixmap.width() == size) {
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}
