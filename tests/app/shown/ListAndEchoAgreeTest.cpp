// The list and the echo show a row alike: the row the list keeps, each
// character put through the one rule as plain text shows it, is what the
// echo writes. The list decodes with Qt and the echo without it, so this is
// where a difference between the two decoders would show.

#include <vintrel_list/RowStore.h>
#include <vintrel_shown/ShownText.h>

#include <QTest>

#include <string>

class TListAndEchoAgreeTest : public QObject {
    Q_OBJECT

private slots:
    void sameRow_data();
    void sameRow();
};

void TListAndEchoAgreeTest::sameRow_data()
{
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("plain") << QByteArray("first split");
    QTest::newRow("NULs") << QByteArray("\0a\0b\0", 5);
    QTest::newRow("C0 and DEL") << QByteArray("\t\r\n\x1b[0m\x7f");
    QTest::newRow("C1") << QByteArray(
        "a\xC2\x85\xC2\x9B"
        "2J");
    QTest::newRow("separators") << QByteArray("a\xE2\x80\xA8\xE2\x80\xA9");
    QTest::newRow("frame marks") << QByteArray("\xEF\xB7\x90x\xEF\xB7\x91");
    QTest::newRow("replacement characters") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
    QTest::newRow("wide characters") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    QTest::newRow("stray bytes") << QByteArray("a\x80z\xFF");
    QTest::newRow("truncated") << QByteArray("\xF0\x9F\x98x\xE2\x82");
    QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("all together") << QByteArray("\0\x01\t\xC2\x9B\xFF\xE2\x80\xA8ok\xEF\xB7\x90", 15);
}

void TListAndEchoAgreeTest::sameRow()
{
    QFETCH(QByteArray, utf8);

    TRowStore list;
    list.Append(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    std::u32string fromList;
    for (const char32_t code : list.Row(0).toUcs4()) {
        switch (ShownAs(code)) {
        case TShown::Itself:
            fromList += code;
            break;
        case TShown::Dropped:
            QFAIL("the list kept a character it drops");
            break;
        case TShown::Picture:
            fromList += PlainTextPicture(code);
            break;
        case TShown::Replacement:
            fromList += kReplacementCharacter;
            break;
        }
    }

    std::string echo;
    AppendShown(echo, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));

    // Bytes, not decoded text: decoding would hide bytes the echo wrote
    // as they came.
    QCOMPARE(QByteArray::fromStdString(echo),
             QString::fromUcs4(fromList.data(), qsizetype(fromList.size())).toUtf8() + '\n');
}

QTEST_GUILESS_MAIN(TListAndEchoAgreeTest)
#include "ListAndEchoAgreeTest.moc"
