// The echo's buffer and its marks: when it is full, when it is not any more,
// what is told of it, and when the writer is woken, step by step.
#include "RowBuffer.h"

#include <QTest>

#include <string>

class TRowBufferTest : public QObject {
    Q_OBJECT

private slots:
    void marks_data();
    void marks();
    void rowsKeptForLaterGoOnceTheyMayReachAMark_data();
    void rowsKeptForLaterGoOnceTheyMayReachAMark();
    void lineEndsAreCounted_data();
    void lineEndsAreCounted();
};

// Steps on a buffer of 100 bytes (low mark 50, wake mark 25): "+N" puts N
// bytes in, "-N" writes N bytes (whole rows of 10), "fR>L" makes R bytes of
// rows into L bytes of lines, "x" abandons it. After each: whether it is full
// ("F" or "-"), whether the step said full changed ("c" or "."), and whether
// it woke the writer ("w" or "."). "?" asks what is to be told of full,
// recorded as "1", "0" or "." (nothing new).
void TRowBufferTest::marks_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("woken");
    QTest::addColumn<QString>("told");

    QTest::newRow("below the wake mark, nothing") << QStringList{"+10", "+10", "?"} << "--"
                                                  << ".."
                                                  << ".."
                                                  << ".";
    QTest::newRow("the wake mark wakes the writer once") << QStringList{"+20", "+10", "+10"} << "---"
                                                         << "..."
                                                         << ".w."
                                                         << "";
    QTest::newRow("at the high mark full") << QStringList{"+99", "?", "+1", "?", "+50", "?"} << "-FF"
                                           << ".c."
                                           << "w.."
                                           << ".1.";
    QTest::newRow("full down to the low mark, not above")
        << QStringList{"+120", "?", "-60", "?", "-10", "?", "-10"} << "FF--"
        << "c.c."
        << "w..."
        << "1.0";
    QTest::newRow("a change undone before it is told is not told")
        << QStringList{"+100", "?", "-50", "+50", "?", "-60", "?"} << "F-F-"
        << "cccc"
        << "w..."
        << "1.0";
    QTest::newRow("rows that grow as lines make it full") << QStringList{"+60", "f60>120", "?"} << "-F"
                                                          << ".c"
                                                          << "w."
                                                          << "1";
    QTest::newRow("lines shorter than the rows bring it down") << QStringList{"+100", "?", "f100>40", "?"} << "F-"
                                                               << "cc"
                                                               << "w."
                                                               << "10";
    QTest::newRow("abandoned: not full, nothing buffered") << QStringList{"+150", "?", "x", "?"} << "F-"
                                                           << "cc"
                                                           << "w."
                                                           << "10";
}

void TRowBufferTest::marks()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, full);
    QFETCH(QString, changed);
    QFETCH(QString, woken);
    QFETCH(QString, told);

    TRowBuffer buffer(100);
    QCOMPARE(buffer.LowMark(), std::size_t{50});
    std::size_t expected = 0;
    QString seenFull;
    QString seenChanged;
    QString seenWoken;
    QString seenTold;
    for (const QString &step : steps) {
        if (step == u"?") {
            const std::optional<bool> news = buffer.FullNews();
            seenTold += !news ? u'.' : (*news ? u'1' : u'0');
            continue;
        }
        bool change = false;
        bool wake = false;
        const auto bytes = static_cast<std::size_t>(step.mid(1).section(u'>', 0, 0).toUInt());
        if (step.startsWith(u'+')) {
            buffer.Pending().append(bytes, 'r');
            buffer.Appended(1);
            const TRowBuffer::TGrowth growth = buffer.Grew(bytes);
            change = growth.FullChanged;
            wake = growth.WakeWriter;
            expected += bytes;
        } else if (step.startsWith(u'-')) {
            std::string rows;
            for (std::size_t i = 0; i < bytes / 10; ++i) {
                rows += std::string(9, 'r') + '\n';
            }
            change = buffer.Written(rows);
            expected -= bytes;
        } else if (step.startsWith(u'f')) {
            const auto lines = static_cast<std::size_t>(step.section(u'>', 1).toUInt());
            change = buffer.Reformatted(bytes, lines);
            expected = expected - bytes + lines;
        } else {
            change = buffer.Abandon();
            expected = 0;
            QVERIFY(buffer.Gone());
            QVERIFY(buffer.GoneSeen());
        }
        QCOMPARE(buffer.Buffered(), expected);
        QVERIFY(buffer.BufferedSeen() >= buffer.Buffered());
        seenFull += buffer.Full() ? u'F' : u'-';
        seenChanged += change ? u'c' : u'.';
        seenWoken += wake ? u'w' : u'.';
    }
    QCOMPARE(seenFull, full);
    QCOMPARE(seenChanged, changed);
    QCOMPARE(seenWoken, woken);
    QCOMPARE(seenTold, told);
}

void TRowBufferTest::rowsKeptForLaterGoOnceTheyMayReachAMark_data()
{
    QTest::addColumn<int>("buffered");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("keeps");

    // A buffer of 1 MiB: the wake mark is 256 KiB.
    QTest::newRow("little, below the wake mark") << 0 << 1000 << true;
    QTest::newRow("reaching the wake mark from below") << 200 * 1024 << 60 * 1024 << false;
    QTest::newRow("past the wake mark already") << 300 * 1024 << 1000 << true;
    QTest::newRow("a batch's worth") << 300 * 1024 << 16 * 1024 << false;
    QTest::newRow("reaching the high mark") << 1024 * 1024 - 100 << 100 << false;
}

void TRowBufferTest::rowsKeptForLaterGoOnceTheyMayReachAMark()
{
    QFETCH(int, buffered);
    QFETCH(int, kept);
    QFETCH(bool, keeps);

    TRowBuffer buffer(std::size_t{1} << 20);
    buffer.Pending().append(static_cast<std::size_t>(buffered), 'r');
    buffer.Grew(static_cast<std::size_t>(buffered));
    QCOMPARE(buffer.KeepsForLater(static_cast<std::size_t>(kept)), keeps);
}

void TRowBufferTest::lineEndsAreCounted_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("offset");

    // Sizes on both sides of the sixteen bytes counted at a time and of the
    // 255 steps a byte's count holds, line ends as dense as can be, and at
    // a start that is not aligned.
    QTest::newRow("nothing") << 0 << 1 << 0;
    QTest::newRow("shorter than a step") << 15 << 3 << 0;
    QTest::newRow("one step") << 16 << 1 << 0;
    QTest::newRow("a step and a byte") << 17 << 1 << 0;
    QTest::newRow("every byte a line end, one block") << 255 * 16 << 1 << 0;
    QTest::newRow("every byte a line end, past one block") << 255 * 16 + 1 << 1 << 0;
    QTest::newRow("a pipe's worth of rows") << 65536 << 61 << 0;
    QTest::newRow("unaligned, several blocks") << 100'000 << 7 << 3;
    QTest::newRow("no line end at all") << 10'000 << 0 << 0;
}

void TRowBufferTest::lineEndsAreCounted()
{
    QFETCH(int, size);
    QFETCH(int, every);
    QFETCH(int, offset);

    std::string bytes(static_cast<std::size_t>(size + offset), 'r');
    std::size_t expected = 0;
    for (int i = offset; i < size + offset && every > 0; ++i) {
        if ((i - offset) % every == every - 1) {
            bytes[static_cast<std::size_t>(i)] = '\n';
            ++expected;
        }
    }
    QCOMPARE(TRowBuffer::CountLineEnds(std::string_view(bytes).substr(static_cast<std::size_t>(offset))), expected);
}

QTEST_MAIN(TRowBufferTest)
#include "RowBufferTest.moc"
