// The rows the list shows against the last frame: rows that arrive at the
// top, rows a filter finds below, frames, a held view, a filter set and a
// clear, each case a script of what happens and what the list then sees.

#include "RowArrivals.h"

#include <QTest>

#include <cstddef>
#include <vector>

namespace {

struct TStep {
    enum TKind {
        AtTop,   // a row arrives at the top
        Below,   // a filter finds an older row, below the others
        Hidden,  // a row arrives that the filter does not show
        Frame,   // a display frame shows the rows
        Scroll,  // the view's first row becomes value
        Filter,  // a filter is set that shows value rows
        Clear,   // the rows are cleared
    };
    TKind kind = Frame;
    int value = 0;
    // What the list sees after the step: the row drawn at the top of the
    // view, whether a frame has been asked for, and the rows held above
    // the view.
    int shownTop = 0;
    bool pending = false;
    std::size_t held = 0;
    // A frame only: rows that came in at the top, and whether rows found
    // below are in sight and have to be drawn.
    int added = 0;
    bool drawnBelow = false;
};
using TScript = std::vector<TStep>;

// How many rows the view has room for.
constexpr int kVisibleRows = 10;

}  // namespace

Q_DECLARE_METATYPE(TScript)

class TRowArrivalsTest : public QObject {
    Q_OBJECT

private slots:
    void script_data();
    void script();
};

void TRowArrivalsTest::script_data()
{
    QTest::addColumn<bool>("viewHeld");
    QTest::addColumn<TScript>("steps");

    using S = TStep;
    // clang-format off
    QTest::newRow("rows at the top sit above the view until a frame")
        << false << TScript{
            {S::AtTop, 0, 1, true},
            {S::AtTop, 0, 2, true},
            {S::Frame, 0, 0, false, 0, 2, false},
            {S::AtTop, 0, 1, true},
            {S::Frame, 0, 0, false, 0, 1, false},
        };
    QTest::newRow("a row the filter does not show asks for no frame")
        << false << TScript{
            {S::Filter, 3, 0, false},
            {S::Hidden, 0, 0, false},
            {S::AtTop, 0, 1, true},
            {S::Hidden, 0, 1, true},
            {S::Frame, 0, 0, false, 0, 1, false},
        };
    QTest::newRow("rows found below, the old end in sight")
        << false << TScript{
            {S::Filter, 50, 0, false},
            {S::Scroll, 45, 45, false},
            {S::Below, 0, 45, true},
            {S::Below, 0, 45, true},
            {S::Frame, 0, 45, false, 0, 0, true},
        };
    // The row below the last whole one shows in part.
    QTest::newRow("rows found below, the old end in the row shown in part")
        << false << TScript{
            {S::Filter, 50, 0, false},
            {S::Scroll, 40, 40, false},
            {S::Below, 0, 40, true},
            {S::Frame, 0, 40, false, 0, 0, true},
        };
    QTest::newRow("rows found below, the old end out of sight")
        << false << TScript{
            {S::Filter, 50, 0, false},
            {S::Scroll, 30, 30, false},
            {S::Below, 0, 30, true},
            {S::Frame, 0, 30, false, 0, 0, false},
        };
    QTest::newRow("rows at the top and below in one frame")
        << false << TScript{
            {S::Filter, 5, 0, false},
            {S::AtTop, 0, 1, true},
            {S::Below, 0, 1, true},
            {S::Frame, 0, 0, false, 0, 1, true},
        };
    QTest::newRow("a held view moves down with its rows")
        << true << TScript{
            {S::AtTop, 0, 1, true},
            {S::AtTop, 0, 2, true},
            {S::Frame, 0, 2, false, 2, 2, false},
            {S::Scroll, 1, 1, false, 1},
            {S::AtTop, 0, 2, true, 1},
            {S::Frame, 0, 2, false, 2, 1, false},
            {S::Scroll, 0, 0, false, 0},
        };
    QTest::newRow("a filter set while rows wait shows them at once")
        << false << TScript{
            {S::AtTop, 0, 1, true},
            {S::AtTop, 0, 2, true},
            {S::Filter, 5, 0, false},
            {S::AtTop, 0, 1, true},
            {S::Frame, 0, 0, false, 0, 1, false},
        };
    QTest::newRow("a clear forgets waiting and held rows")
        << true << TScript{
            {S::AtTop, 0, 1, true},
            {S::Frame, 0, 1, false, 1, 1, false},
            {S::AtTop, 0, 2, true, 1},
            {S::Clear, 0, 0, false, 0},
            {S::AtTop, 0, 1, true, 0},
            {S::Frame, 0, 1, false, 1, 1, false},
        };
    // clang-format on
}

void TRowArrivalsTest::script()
{
    QFETCH(bool, viewHeld);
    QFETCH(TScript, steps);

    TRowArrivals arrivals;
    // The rows shown and how many have come in at the top, as the list's
    // rows tell them, and the view's first row.
    int count = 0;
    std::size_t arrived = 0;
    int first = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep &step = steps[i];
        const QByteArray where = "step " + QByteArray::number(static_cast<int>(i));
        switch (step.kind) {
        case TStep::AtTop:
            ++count;
            ++arrived;
            QVERIFY2(arrivals.RowArrived(arrived), where.constData());
            arrivals.StartPending();
            break;
        case TStep::Below:
            ++count;
            QVERIFY2(!arrivals.RowArrived(arrived), where.constData());
            QVERIFY2(arrivals.Changed(count, arrived), where.constData());
            arrivals.StartPending();
            break;
        case TStep::Hidden:
            QVERIFY2(!arrivals.RowArrived(arrived), where.constData());
            break;
        case TStep::Frame: {
            QVERIFY2(arrivals.Pending() || arrivals.Changed(count, arrived), where.constData());
            const TRowArrivals::TFrame frame = arrivals.Show(count, arrived);
            QVERIFY2(!arrivals.Changed(count, arrived), where.constData());
            QCOMPARE(frame.count, count);
            QCOMPARE(frame.added, step.added);
            // As the list does: a held view moves down with the rows it
            // shows, and counts those that came in above it.
            if (viewHeld && frame.added > 0) {
                first += frame.added;
                arrivals.Hold(frame.added);
            }
            QCOMPARE(frame.CameInBelowInSight(first, kVisibleRows), step.drawnBelow);
            break;
        }
        case TStep::Scroll:
            first = step.value;
            break;
        case TStep::Filter:
            count = step.value;
            arrived = 0;
            arrivals.TakeAsShown(count, arrived);
            break;
        case TStep::Clear:
            count = 0;
            arrived = 0;
            first = 0;
            arrivals.TakeAsShown(count, arrived);
            arrivals.ForgetHeld();
            break;
        }
        QCOMPARE(arrivals.ShownTop(first, arrived), step.shownTop);
        QCOMPARE(arrivals.Pending(), step.pending);
        QCOMPARE(arrivals.HeldAbove(first), step.held);
    }
}

QTEST_APPLESS_MAIN(TRowArrivalsTest)

#include "RowArrivalsTest.moc"
