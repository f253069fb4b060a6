// Where the view stays as rows arrive, on its own: rows arrive at the top a
// frame at a time while the user scrolls, keeps the view still or opens the
// find bar; which row is then at the top of the view, and how many rows are
// held above it.

#include "HeldView.h"

#include <QTest>

#include <algorithm>

namespace {

constexpr int kVisibleRows = 5;

// The list as the view sees it: rows counted from the top, the view's first
// row, and the frames that show the rows as they arrive.
struct TList {
    THeldView View;
    int Count = 0;
    std::size_t ArrivedAtTop = 0;
    int Top = 0;
    bool Filtered = false;

    void Arrive(int rows)
    {
        Count += rows;
        ArrivedAtTop += static_cast<std::size_t>(rows);
        Top = View.Show(Count, ArrivedAtTop, Top, kVisibleRows, Filtered).Top;
    }
    void ScrollTo(int row) { Top = std::clamp(row, 0, std::max(0, Count - kVisibleRows)); }
};

}  // namespace

class THeldViewTest : public QObject {
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
};

void THeldViewTest::steps_data()
{
    // Steps: aN N rows arrive with a frame, sN the view scrolls to row N,
    // k+ and k- keep the view still or not, f+ and f- the find bar opens or
    // closes.
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("held");

    QTest::newRow("at the top it follows") << false << "a10 a3" << 0 << 0;
    QTest::newRow("scrolled down it stays at its row number") << false << "a10 s2 a3" << 2 << 0;
    QTest::newRow("kept still at the top") << false << "a10 k+ a3" << 3 << 3;
    QTest::newRow("kept still scrolled down") << false << "a10 s2 k+ a3 a1" << 6 << 4;
    QTest::newRow("scrolling up shows the held rows") << false << "a10 k+ a3 s1" << 1 << 1;
    QTest::newRow("back at the top, still kept: the next rows are held") << false << "a10 k+ a3 s0 a2" << 2 << 2;
    QTest::newRow("let go: forgets them and follows from there") << false << "a10 k+ a3 k- a2" << 3 << 0;
    QTest::newRow("kept still at the end of the list") << false << "a10 s5 k+ a3" << 8 << 3;
    QTest::newRow("shorter than the view: nowhere above") << false << "a2 k+ a2" << 0 << 0;
    QTest::newRow("find holds at the top") << false << "a10 f+ a3" << 3 << 0;
    QTest::newRow("find holds scrolled down") << false << "a10 s2 f+ a3" << 5 << 0;
    QTest::newRow("find closed: follows again") << false << "a10 f+ a3 f- s0 a2" << 0 << 0;
    QTest::newRow("filtered, find at the top: shows the matches") << true << "a10 f+ a3" << 0 << 0;
    QTest::newRow("filtered, find scrolled down: holds") << true << "a10 s2 f+ a3" << 5 << 0;
    QTest::newRow("filtered, kept still at the top: holds") << true << "a10 k+ a3" << 3 << 3;
    QTest::newRow("kept still and find: held counted") << false << "a10 f+ k+ a3 f- a1" << 4 << 4;
}

void THeldViewTest::steps()
{
    QFETCH(bool, filtered);
    QFETCH(QString, steps);
    QFETCH(int, top);
    QFETCH(int, held);

    TList list;
    list.Filtered = filtered;
    for (const QString &step : steps.split(u' ')) {
        const int number = step.mid(1).toInt();
        if (step.startsWith(u'a')) {
            list.Arrive(number);
        } else if (step.startsWith(u's')) {
            list.ScrollTo(number);
        } else if (step == QStringLiteral("k+") || step == QStringLiteral("k-")) {
            list.View.SetKeptStill(step.endsWith(u'+'));
        } else if (step == QStringLiteral("f+") || step == QStringLiteral("f-")) {
            list.View.SetHeldByFind(step.endsWith(u'+'));
        } else {
            QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
        }
    }
    QCOMPARE(list.Top, top);
    QCOMPARE(list.View.HeldAbove(list.Top), static_cast<std::size_t>(held));
}

QTEST_MAIN(THeldViewTest)
#include "HeldViewTest.moc"
