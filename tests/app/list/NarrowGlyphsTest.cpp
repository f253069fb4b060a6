// Rows of printable 7-bit characters are drawn glyph by glyph from a table,
// without text layout: they must look exactly as text layout draws them.
#include "NarrowGlyphs.h"
#include "OneLineLayout.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// The table and the text layout it is compared with both get this unkerned font, so kerning can't
// account for a difference between them.
QFont WithoutKerning(QFont font)
{
    font.setKerning(false);
    return font;
}

// Canvases share one size and format, so two images can be compared whole. An untouched one also
// serves as the expected result where nothing may be drawn.
QImage Blank()
{
    QImage image(2400, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

QImage AsLaidOut(const QFont &font, const QString &run, const QPointF &origin)
{
    QImage image = Blank();
    QPainter painter(&image);
    painter.setPen(Qt::black);
    LayOutOnOneLine(run, font)->draw(&painter, origin);
    return image;
}

// Runs from the space, 0x20, to the tilde, 0x7E: 95 characters. DEL, 0x7F, is left out here and
// must be refused in the last test.
QString Printable()
{
    QString all;
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        all.append(QChar(c));
    }
    return all;
}

}  // namespace

class TNarrowGlyphsTest : public QObject {
    Q_OBJECT

private slots:
    void drawnAsTextLayoutDrawsThem_data();
    void drawnAsTextLayoutDrawsThem();
    void otherCharactersAndScalingAreLeftToTextLayout();
};

void TNarrowGlyphsTest::drawnAsTextLayoutDrawsThem_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<bool>("mustDraw");

    const QFont list = QApplication::font();
    QFont large = list;
    large.setPixelSize(31);
    QFont bold = list;
    bold.setBold(true);
    QFont italic = list;
    italic.setItalic(true);
    // Only this font has to be drawn from the table; with the others a refusal passes too, as long
    // as it leaves the image blank.
    QTest::newRow("the list's font") << list << true;
    QTest::newRow("large") << large << false;
    QTest::newRow("bold") << bold << false;
    QTest::newRow("italic") << italic << false;
    QTest::newRow("fixed pitch") << QFontDatabase::systemFont(QFontDatabase::FixedFont) << false;
}

// Where the table draws a run at all, every pixel is as text layout's; a
// font whose shaping places these characters otherwise draws nothing here.
void TNarrowGlyphsTest::drawnAsTextLayoutDrawsThem()
{
    QFETCH(QFont, font);
    QFETCH(bool, mustDraw);

    const QFont unkerned = WithoutKerning(font);
    const TNarrowGlyphs glyphs(unkerned);
    struct TRun {
        QString text;
        bool mayBeLeft;  // to text layout, whatever the font
    };
    const TRun runs[] = {{Printable(), false},
                         {QStringLiteral("Split 00:01:23.45 Level 1-2 \"Boss\" [100%]"), false},
                         {QStringLiteral("AV AW To Ta Wa LT -- ... ``''"), false},
                         {QStringLiteral("fi fl ff ffi ffl office"), true},
                         {QStringLiteral(" "), false},
                         {QString(), false}};
    // The last origin lies between pixels, so a difference in how the two ways round positions
    // would show.
    const QPointF origins[] = {{0, 0}, {7, 13}, {2.5, 3.25}};
    for (const auto &[run, mayBeLeft] : runs) {
        for (const QPointF &origin : origins) {
            QImage drawn = Blank();
            QPainter painter(&drawn);
            painter.setPen(Qt::black);
            const bool done = glyphs.Draw(painter, origin, run);
            painter.end();
            if (!done) {
                // With the list's font a refused "AV AW" run fails here, as both flags demand
                // drawing; with the bold font the same refusal passes.
                QVERIFY2(mayBeLeft || !mustDraw, qPrintable(run));
                // A refusal must come before the first glyph is painted: a run drawn in part would
                // leave marks.
                QCOMPARE(drawn, Blank());
                continue;
            }
            QVERIFY2(drawn == AsLaidOut(unkerned, run, origin),
                     qPrintable(QStringLiteral("'%1' at %2, %3").arg(run).arg(origin.x()).arg(origin.y())));
        }
    }
}

void TNarrowGlyphsTest::otherCharactersAndScalingAreLeftToTextLayout()
{
    const TNarrowGlyphs glyphs(WithoutKerning(QApplication::font()));
    // Each run holds a character outside 0x20 to 0x7E, most of them among ordinary ones, so a
    // single such character must make the whole run refused.
    for (const QString &run : {QStringLiteral("tab\there"),
                               QStringLiteral("Gr\u00fc\u00dfe"),
                               QStringLiteral("DEL\x7f"),
                               QStringLiteral("bad \uFFFD byte"),
                               QStringLiteral("\U0001F600")}) {
        QImage image = Blank();
        QPainter painter(&image);
        QVERIFY2(!glyphs.Draw(painter, QPointF(0, 0), run), qPrintable(run));
        painter.end();
        QCOMPARE(image, Blank());
    }
    // As on a screen of two device pixels to a pixel.
    QImage image = Blank();
    QPainter painter(&image);
    painter.scale(2, 2);
    // The text itself is all printable, which leaves the painter's scale as the reason to refuse.
    QVERIFY(!glyphs.Draw(painter, QPointF(0, 0), QStringLiteral("plain")));
    painter.end();
    QCOMPARE(image, Blank());
}

// Creates the QApplication that the font calls above depend on.
QTEST_MAIN(TNarrowGlyphsTest)
#include "NarrowGlyphsTest.moc"
