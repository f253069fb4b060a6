// What wakes the queue's next drain, as a table: after a drain (a trickle's,
// a flood's, or one that found nothing), when a wake-up event arrives, and
// when entries come while the timer is pending; then a steady stream's
// sequence of them, together with the wake-ups' bookkeeping, step by step.
#include "WakePolicy.h"
#include "WakeUps.h"

#include <QTest>

#include <chrono>
#include <cstddef>

namespace {

using namespace std::chrono_literals;
using TKind = TWakePolicy::TWake::TKind;

// A window sets a little over a frame; without one the wait is the default.
constexpr auto kNoDisplay = std::chrono::milliseconds(TWakePolicy::kCoalesceTime);
constexpr auto kFrame = 20ms;

constexpr std::size_t kLine = 100;  // bytes of a short line's entry

}  // namespace

Q_DECLARE_METATYPE(TKind)

class TWakePolicyTest : public QObject {
    Q_OBJECT

private slots:
    void afterADrain_data();
    void afterADrain();
    void aWakeUpThatArrives_data();
    void aWakeUpThatArrives();
    void entriesWhileTheTimerIsPending_data();
    void entriesWhileTheTimerIsPending();
    void aSteadyStreamStepByStep();
    void aSparseStreamStepByStep();
};

void TWakePolicyTest::afterADrain_data()
{
    QTest::addColumn<int>("ran");
    QTest::addColumn<bool>("leftSome");
    QTest::addColumn<bool>("moreWait");
    QTest::addColumn<bool>("timerFoundNothing");
    QTest::addColumn<int>("trickleWaitMs");
    QTest::addColumn<TKind>("next");
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<int>("windowMs");

    const int noDisplay = static_cast<int>(kNoDisplay.count());
    const int frame = static_cast<int>(kFrame.count());
    const int coalesce = noDisplay;

    // A trickle's drain starts the timer as it ends, for the trickle wait:
    // a frame where a display paces them, 4 ms without.
    QTest::newRow("a trickle's, nothing new yet, no display")
        << 1 << false << false << false << noDisplay << TKind::Timer << coalesce << coalesce;
    QTest::newRow("a trickle's, nothing new yet, a display")
        << 1 << false << false << false << frame << TKind::Timer << frame << frame;
    QTest::newRow("a trickle's, lines came meanwhile")
        << 100 << false << true << false << frame << TKind::Timer << frame << frame;
    QTest::newRow("the largest trickle's") << 255 << false << true << false << frame << TKind::Timer << frame << frame;
    // A flood's drain waits 4 ms, display or not, and one that more lines
    // came behind goes on at the next turn of the loop.
    QTest::newRow("the smallest flood's, caught up")
        << 256 << false << false << false << frame << TKind::Timer << coalesce << coalesce;
    QTest::newRow("a flood's, caught up")
        << 5000 << false << false << false << noDisplay << TKind::Timer << coalesce << coalesce;
    QTest::newRow("a flood's, lines came meanwhile")
        << 256 << false << true << false << frame << TKind::Now << 0 << coalesce;
    // A slice out of time goes on at once.
    QTest::newRow("a slice out of time, of a flood")
        << 5000 << true << false << false << frame << TKind::Now << 0 << coalesce;
    QTest::newRow("a slice out of time, of a few") << 10 << true << true << false << frame << TKind::Now << 0 << frame;
    // A drain that found nothing starts no trickle: what came since is the
    // first of a new one.
    QTest::newRow("nothing, nothing came") << 0 << false << false << false << frame << TKind::None << 0 << 0;
    QTest::newRow("nothing, lines came") << 0 << false << true << false << frame << TKind::Now << 0 << 0;
    QTest::newRow("nothing, after a timer that found nothing")
        << 0 << false << false << true << frame << TKind::None << 0 << 0;
    // After a timer that found nothing, drains leave no timer until lines
    // come within the wait again; the window stays, so that a line within
    // it waits for a timer again.
    QTest::newRow("a trickle's, after a timer that found nothing")
        << 1 << false << false << true << frame << TKind::None << 0 << frame;
    QTest::newRow("a flood's, caught up, after a timer that found nothing")
        << 5000 << false << false << true << frame << TKind::None << 0 << coalesce;
    QTest::newRow("a trickle's with lines come, after a timer that found nothing")
        << 1 << false << true << true << frame << TKind::Timer << frame << frame;
}

void TWakePolicyTest::afterADrain()
{
    QFETCH(int, ran);
    QFETCH(bool, leftSome);
    QFETCH(bool, moreWait);
    QFETCH(bool, timerFoundNothing);
    QFETCH(int, trickleWaitMs);
    QFETCH(TKind, next);
    QFETCH(int, timerMs);
    QFETCH(int, windowMs);

    const TWakePolicy::TAfterDrain after = TWakePolicy::AfterDrain({
        .ran = TWakePolicy::Classify(static_cast<std::size_t>(ran)),
        .leftSome = leftSome,
        .moreWait = moreWait,
        .timerFoundNothing = timerFoundNothing,
        .trickleWait = std::chrono::milliseconds(trickleWaitMs),
    });
    QCOMPARE(after.next.kind, next);
    QCOMPARE(after.next.wait, TWakePolicy::TDuration(std::chrono::milliseconds(timerMs)));
    QCOMPARE(after.window, TWakePolicy::TDuration(std::chrono::milliseconds(windowMs)));
}

void TWakePolicyTest::aWakeUpThatArrives_data()
{
    QTest::addColumn<int>("windowLeftMs");
    QTest::addColumn<qulonglong>("entries");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<TKind>("next");
    QTest::addColumn<int>("timerMs");

    // Outside the window of the last drain: drained at once.
    QTest::newRow("no window") << 0 << 1ULL << qulonglong{kLine} << TKind::Now << 0;
    QTest::newRow("long after the window") << -1000 << 1ULL << qulonglong{kLine} << TKind::Now << 0;
    // Within it: the first line of a trickle, or the first after a flood's
    // drain, waits for the rest of it, as the lines behind it do.
    QTest::newRow("a line within the window") << 3 << 1ULL << qulonglong{kLine} << TKind::Timer << 3;
    QTest::newRow("just short of a flood's entries") << 3 << 2047ULL << qulonglong{2047 * kLine} << TKind::Timer << 3;
    // A flood's backlog does not wait.
    QTest::newRow("a flood's entries") << 3 << 2048ULL << qulonglong{2048 * kLine} << TKind::Now << 0;
    QTest::newRow("a flood's bytes") << 3 << 64ULL << qulonglong{1U << 20} << TKind::Now << 0;
}

void TWakePolicyTest::aWakeUpThatArrives()
{
    QFETCH(int, windowLeftMs);
    QFETCH(qulonglong, entries);
    QFETCH(qulonglong, bytes);
    QFETCH(TKind, next);
    QFETCH(int, timerMs);

    const TWakePolicy::TWake wake = TWakePolicy::OnWakeUp(std::chrono::milliseconds(windowLeftMs), {entries, bytes});
    QCOMPARE(wake.kind, next);
    QCOMPARE(wake.wait, TWakePolicy::TDuration(std::chrono::milliseconds(timerMs)));
}

void TWakePolicyTest::entriesWhileTheTimerIsPending_data()
{
    QTest::addColumn<qulonglong>("entries");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<TKind>("next");

    // A backlog that reaches 2,048 entries or 1 MiB wakes the loop at once;
    // less waits for the timer.
    QTest::newRow("a line") << 1ULL << qulonglong{kLine} << TKind::None;
    QTest::newRow("2,047 entries") << 2047ULL << qulonglong{2047 * kLine} << TKind::None;
    QTest::newRow("2,048 entries") << 2048ULL << qulonglong{2048 * kLine} << TKind::Now;
    QTest::newRow("just short of 1 MiB") << 63ULL << qulonglong{(1 << 20) - 1} << TKind::None;
    QTest::newRow("1 MiB in a few long lines") << 64ULL << qulonglong{1 << 20} << TKind::Now;
}

void TWakePolicyTest::entriesWhileTheTimerIsPending()
{
    QFETCH(qulonglong, entries);
    QFETCH(qulonglong, bytes);
    QFETCH(TKind, next);

    QCOMPARE(TWakePolicy::WhileTimerPending({entries, bytes}).kind, next);
}

// Lines that come one by one, each within the wait after the drain before
// it: the first wakes the loop with an event and is drained at once; every
// drain leaves the timer, the next line posts nothing and is run by it, and
// the loop's idle check posts nothing either.
void TWakePolicyTest::aSteadyStreamStepByStep()
{
    TWakeUps wakeUps;
    const TBacklog aLine{1, kLine};

    const std::uint64_t first = wakeUps.AfterPush();
    QVERIFY(first != 0);
    QCOMPARE(wakeUps.AfterPush(), std::uint64_t{0});
    TWakePolicy::TWake onArrival;
    QVERIFY(wakeUps.Arrived(first, [&] {
        onArrival = TWakePolicy::OnWakeUp(-1ms, aLine);
        return onArrival.kind == TKind::Timer;
    }));
    QCOMPARE(onArrival.kind, TKind::Now);

    for (int line = 1; line < 4; ++line) {
        // The drain of the line before ran it, and nothing came during it;
        // every timer so far found a line.
        const TWakePolicy::TAfterDrain after = TWakePolicy::AfterDrain(
            {.ran = TWakePolicy::TRan::Trickle, .trickleWait = std::chrono::milliseconds(kFrame)});
        QCOMPARE(after.next.kind, TKind::Timer);
        QCOMPARE(after.next.wait, TWakePolicy::TDuration(kFrame));
        const std::uint64_t timer = wakeUps.AfterDrain([] { return TWakeUps::TNext::Timer; });
        QVERIFY(timer != 0);
        wakeUps.SetTimerPending(true);

        // The next line, within the wait: no wake-up of its own, no early
        // one, and no copy from the loop's idle check.
        QCOMPARE(wakeUps.AfterPush(), std::uint64_t{0});
        QCOMPARE(TWakePolicy::WhileTimerPending(aLine).kind, TKind::None);
        QCOMPARE(wakeUps.BeforeSleep([] { return true; }), std::uint64_t{0});

        // The timer: its wake-up is the one on its way, and drains the line.
        wakeUps.SetTimerPending(false);
        QVERIFY(wakeUps.Arrived(timer, [] { return false; }));
    }
}

// Lines further apart than the wait: the first drain's timer finds
// nothing, and from then on each line wakes the loop at once and its drain
// leaves no timer.
void TWakePolicyTest::aSparseStreamStepByStep()
{
    TWakeUps wakeUps;
    const TBacklog aLine{1, kLine};
    const auto trickle = std::chrono::milliseconds(kFrame);

    // The first line's drain leaves the timer, which finds nothing.
    QCOMPARE(TWakePolicy::AfterDrain({.ran = TWakePolicy::TRan::Trickle, .trickleWait = trickle}).next.kind,
             TKind::Timer);
    const std::uint64_t timer = wakeUps.AfterDrain([] { return TWakeUps::TNext::Timer; });
    QVERIFY(wakeUps.Arrived(timer, [] { return false; }));
    QCOMPARE(
        TWakePolicy::AfterDrain({.ran = TWakePolicy::TRan::Nothing, .timerFoundNothing = true, .trickleWait = trickle})
            .next.kind,
        TKind::None);
    QCOMPARE(wakeUps.AfterDrain([] { return TWakeUps::TNext::None; }), std::uint64_t{0});

    for (int line = 1; line < 4; ++line) {
        // Long after the last drain: a wake-up event, drained at once.
        const std::uint64_t wake = wakeUps.AfterPush();
        QVERIFY(wake != 0);
        TWakePolicy::TWake onArrival;
        QVERIFY(wakeUps.Arrived(wake, [&] {
            onArrival = TWakePolicy::OnWakeUp(-1s, aLine);
            return onArrival.kind == TKind::Timer;
        }));
        QCOMPARE(onArrival.kind, TKind::Now);
        // Its drain leaves no timer.
        QCOMPARE(TWakePolicy::AfterDrain(
                     {.ran = TWakePolicy::TRan::Trickle, .timerFoundNothing = true, .trickleWait = trickle})
                     .next.kind,
                 TKind::None);
        QCOMPARE(wakeUps.AfterDrain([] { return TWakeUps::TNext::None; }), std::uint64_t{0});
    }
}

QTEST_APPLESS_MAIN(TWakePolicyTest)
#include "WakePolicyTest.moc"
