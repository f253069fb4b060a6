// The window's icon: the images drawn for small sizes are built in and used
// as they are, and larger sizes come from the scalable drawing.
#include "AppIcon.h"

#include <QImage>
#include <QTest>

class TAppIconTest : public QObject {
    Q_OBJECT

private slots:
    void smallSizesAreTheDrawnImages_data();
    void smallSizesAreTheDrawnImages();
    void largeSizesAreSharp();
};

void TAppIconTest::smallSizesAreTheDrawnImages_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24, 32, 48}) {
        QTest::addRow("%d px", size) << size;
    }
}

void TAppIconTest::smallSizesAreTheDrawnImages()
{
    QFETCH(int, size);
    const QImage drawn(QStringLiteral(":/icons/vintreltest-%1.png").arg(size));
    QCOMPARE(drawn.size(), QSize(size, size));
    const QImage shown = VintrelTestIcon().pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TAppIconTest::largeSizesAreSharp()
{
    const QIcon icon = VintrelTestIcon();
    if (!icon.availableSizes().contains(QSize(256, 256))) {
        QSKIP("Qt's SVG support (libqt6svg6) is not installed");
    }
    QCOMPARE(icon.pixmap(QSize(256, 256), 1.0).size(), QSize(256, 256));
}

QTEST_MAIN(TAppIconTest)
#include "AppIconTest.moc"
