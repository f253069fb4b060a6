// The main-thread queue: order and exactly-once with producers on many
// threads, which drain runs which entries, failures and the nested loop of
// the error box, discarding, and a main loop that keeps answering while a
// flood is drained.
#include <vintrel_handoff/MainThreadQueue.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Never reached by a passing test; a broken queue fails instead of hanging.
constexpr auto kPatience = 60s;

// Runs an event loop, as the program's main loop does, until done() holds
// when the loop is about to sleep. Nothing else wakes this loop, so entries
// that the queue leaves pending without a wake-up on its way show as a loop
// that sleeps until it gives up.
bool RunLoopUntil(const std::function<bool()> &done)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kPatience, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// A few turns of the loop, for checks that nothing (more) runs.
void LetTheLoopTurn()
{
    QTest::qWait(30);
}

QString Describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

void NoFailureExpected(std::exception_ptr failure)
{
    QFAIL(qPrintable("unexpected failure of an entry: " + Describe(failure)));
}

// The first index at which seen differs from 0, 1, 2, ..., or seen.size().
std::size_t FirstOutOfOrder(const std::vector<int> &seen)
{
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != static_cast<int>(i))
            return i;
    return seen.size();
}

}  // namespace

class TMainThreadQueueTest : public QObject {
    Q_OBJECT

private slots:
    // Order and exactly-once.
    void producersOnManyThreads_data();
    void producersOnManyThreads();
    void queueNeverWaitsForABusyMainThread();
    void textClosuresCarryTheirOwnCopy();
    void collectedEntriesJoinTogether_data();
    void collectedEntriesJoinTogether();
    void collectedEntriesOfAThreadThatEndsStillRun();

    // Which drain runs what.
    void entriesQueuedBeforeTheLoopRunInTheFirstDrain_data();
    void entriesQueuedBeforeTheLoopRunInTheFirstDrain();
    void entriesQueuedDuringADrainRunInTheNext();
    void drainAskedForInsideAnEntryRunsNothing();
    void aDrainOutOfTimeKeepsTheRestInFront();
    void lostWakeUpOnlyDelays();
    void aTrickleIsDrainedInBatches();
    void aSteadyStreamWakesTheLoopOnlyByTimer();
    void aSteadyStreamWaitsForOneTimerALineAtMost();
    void aSparseStreamLeavesNoTimersBehind();
    void aFloodDoesNotWaitForTheTrickleTimer_data();
    void aFloodDoesNotWaitForTheTrickleTimer();
    void loopKeepsAnsweringUnderAFlood();

    // Failures.
    void failingEntryGoesToTheHandlerAndTheDrainGoesOn();
    void nestedLoopInTheHandlerKeepsOrder();
    void failingHandlerLeavesTheRestPending();

    // Freeing and discarding.
    void entryIsFreedBeforeTheNextRuns();
    void discardDropsPendingEntries();
    void entryThatDiscardsDropsTheRestOfItsDrain();
    void destructionDropsPendingEntries();

    // The backlog's marks.
    void backlogMarksTellProducersToHoldBackAndGoOn();
    void collectedEntriesCountOnlyOnceTheyJoin();
    void producersGoOnWhileTheDrainThatFreedThemRuns();
};

// --- Order and exactly-once -------------------------------------------------

void TMainThreadQueueTest::producersOnManyThreads_data()
{
    QTest::addColumn<int>("producers");
    QTest::addColumn<int>("perProducer");
    QTest::newRow("one producer") << 1 << 80'000;
    QTest::newRow("four producers") << 4 << 20'000;
}

// Every entry runs once, on the main thread, and each producer's entries run
// in the order it queued them, however the producers interleave.
void TMainThreadQueueTest::producersOnManyThreads()
{
    QFETCH(int, producers);
    QFETCH(int, perProducer);
    const int total = producers * perProducer;

    TMainThreadQueue queue(NoFailureExpected);
    QThread *const mainThread = QThread::currentThread();
    std::vector<std::vector<int>> seen(static_cast<std::size_t>(producers));
    int ran = 0;
    bool offTheMainThread = false;
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                auto &mine = seen[static_cast<std::size_t>(p)];
                for (int i = 0; i < perProducer; ++i)
                    queue.Queue([&, i] {
                        offTheMainThread |= QThread::currentThread() != mainThread;
                        mine.push_back(i);
                        ++ran;
                    });
            });
        }
        QVERIFY(RunLoopUntil([&] { return ran >= total; }));
    }
    LetTheLoopTurn();

    QCOMPARE(ran, total);
    QVERIFY(!offTheMainThread);
    for (const auto &mine : seen) {
        QCOMPARE(mine.size(), static_cast<std::size_t>(perProducer));
        const std::size_t at = FirstOutOfOrder(mine);
        if (at < mine.size())
            QCOMPARE(mine[at], static_cast<int>(at));
    }
    QCOMPARE(queue.PendingCount(), std::size_t{0});
}

// A producer appends while the main thread is stuck inside an entry: its
// appends complete all the same, and the entries run afterwards, in order.
void TMainThreadQueueTest::queueNeverWaitsForABusyMainThread()
{
    constexpr int kCount = 10'000;
    TMainThreadQueue queue(NoFailureExpected);
    std::mutex mutex;
    std::condition_variable changed;
    bool producerDone = false;
    bool producerDoneWhileMainWasBusy = false;
    std::vector<int> seen;

    std::jthread producer;
    queue.Queue([&] {
        producer = std::jthread([&] {
            for (int i = 0; i < kCount; ++i)
                queue.Queue([&, i] { seen.push_back(i); });
            std::lock_guard guard(mutex);
            producerDone = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        producerDoneWhileMainWasBusy = changed.wait_for(lock, kPatience, [&] { return producerDone; });
    });
    QVERIFY(RunLoopUntil([&] { return seen.size() >= kCount; }));

    QVERIFY(producerDoneWhileMainWasBusy);
    QCOMPARE(seen.size(), std::size_t{kCount});
    QCOMPARE(FirstOutOfOrder(seen), seen.size());
}

// Text closures from producers that reuse one buffer for every line, of
// every length from empty to far past a chunk of the entry arena, between
// general closures: each runs once, in its producer's order, with the text
// it was given.
void TMainThreadQueueTest::textClosuresCarryTheirOwnCopy()
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 3'000;
    TMainThreadQueue queue(NoFailureExpected);
    struct TSeen {
        std::vector<std::string> texts;
        int general = 0;
    };
    std::vector<TSeen> seen(kProducers);
    const auto expectedText = [](int p, int i) {
        // Lengths 0 to 60,000 bytes, so that entries cross chunk ends and some
        // need a chunk of their own.
        const std::size_t length = static_cast<std::size_t>((i * 7919) % 60'001);
        return std::string(length, static_cast<char>('a' + (p + i) % 26));
    };
    const TMainThreadQueue::TTextCall record = [](void *self, std::string_view text) {
        static_cast<TSeen *>(self)->texts.emplace_back(text);
    };
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([&, p] {
                std::string line;
                for (int i = 0; i < kPerProducer; ++i) {
                    line = expectedText(p, i);
                    queue.Queue(record, &seen[static_cast<std::size_t>(p)], line);
                    // Overwritten at once: the entry must hold its own copy.
                    std::fill(line.begin(), line.end(), '#');
                    if (i % 100 == 0)
                        queue.Queue([&, p] { ++seen[static_cast<std::size_t>(p)].general; });
                }
            });
        }
        QVERIFY(RunLoopUntil([&] {
            std::size_t ran = 0;
            for (const TSeen &mine : seen)
                ran += mine.texts.size();
            return ran >= std::size_t{kProducers} * kPerProducer;
        }));
    }
    QVERIFY(RunLoopUntil([&] { return queue.PendingCount() == 0; }));
    for (int p = 0; p < kProducers; ++p) {
        const TSeen &mine = seen[static_cast<std::size_t>(p)];
        QCOMPARE(mine.general, kPerProducer / 100);
        QCOMPARE(mine.texts.size(), std::size_t{kPerProducer});
        for (int i = 0; i < kPerProducer; ++i)
            if (mine.texts[static_cast<std::size_t>(i)] != expectedText(p, i))
                QFAIL(qPrintable(QStringLiteral("producer %1, text %2 differs").arg(p).arg(i)));
    }
    QCOMPARE(queue.PendingBytes(), std::size_t{0});
}

void TMainThreadQueueTest::collectedEntriesJoinTogether_data()
{
    QTest::addColumn<int>("collected");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("joinedAlone");  // without a push or a queued entry
    const int perEntry = static_cast<int>(TMainThreadQueue::kCollectedBytes);
    QTest::newRow("a few") << 3 << 10 << false;
    QTest::newRow("one short of the count") << int(TMainThreadQueue::kCollectedEntries) - 1 << 10 << false;
    QTest::newRow("the count") << int(TMainThreadQueue::kCollectedEntries) << 10 << true;
    QTest::newRow("the bytes") << 1 << perEntry << true;
}

// Collected entries neither run nor count until they join the queue, all at
// once: at a push, before an entry the same thread queues, or on their own
// once enough of them wait. Then they run in the order collected, before
// what the thread queued after them.
void TMainThreadQueueTest::collectedEntriesJoinTogether()
{
    QFETCH(int, collected);
    QFETCH(int, length);
    QFETCH(bool, joinedAlone);

    TMainThreadQueue queue(NoFailureExpected);
    std::vector<int> seen;
    const auto record = [](void *self, std::string_view text) {
        static_cast<std::vector<int> *>(self)->push_back(std::stoi(std::string(text.substr(0, text.find(' ')))));
    };
    for (int i = 0; i < collected; ++i) {
        std::string text = std::to_string(i) + ' ';
        text.resize(static_cast<std::size_t>(std::max(length, static_cast<int>(text.size()))), 'x');
        queue.Collect(record, &seen, text);
    }
    const std::size_t all = static_cast<std::size_t>(collected);
    QCOMPARE(queue.PendingCount(), joinedAlone ? all : std::size_t{0});
    if (!joinedAlone) {
        LetTheLoopTurn();
        QVERIFY(seen.empty());
    }

    // An entry queued behind them takes them along, ahead of it.
    queue.Queue([&seen, collected] { seen.push_back(collected); });
    QCOMPARE(queue.PendingCount(), all + 1);
    QVERIFY(RunLoopUntil([&] { return seen.size() == all + 1; }));
    QCOMPARE(FirstOutOfOrder(seen), all + 1);

    // Pushed by hand.
    seen.clear();
    queue.Collect(record, &seen, "0");
    queue.Collect(record, &seen, "1");
    LetTheLoopTurn();
    QVERIFY(seen.empty());
    queue.PushCollected();
    queue.PushCollected();  // nothing more
    QVERIFY(RunLoopUntil([&] { return seen.size() == 2; }));
    LetTheLoopTurn();
    QCOMPARE(seen, (std::vector<int>{0, 1}));
}

// A producer pushes before it ends; one that does not loses nothing all the
// same while the queue is there.
void TMainThreadQueueTest::collectedEntriesOfAThreadThatEndsStillRun()
{
    TMainThreadQueue queue(NoFailureExpected);
    std::vector<std::string> seen;
    std::jthread([&] {
        for (const char *text : {"first", "second"})
            queue.Collect(
                [](void *self, std::string_view t) { static_cast<std::vector<std::string> *>(self)->emplace_back(t); },
                &seen,
                text);
    }).join();
    QVERIFY(RunLoopUntil([&] { return seen.size() == 2; }));
    QCOMPARE(seen, (std::vector<std::string>{"first", "second"}));
    QCOMPARE(queue.PendingCount(), std::size_t{0});
}

// --- Which drain runs what --------------------------------------------------

void TMainThreadQueueTest::entriesQueuedBeforeTheLoopRunInTheFirstDrain_data()
{
    QTest::addColumn<bool>("byTheLoop");
    QTest::newRow("drained by the event loop") << true;
    QTest::newRow("drained by CheckSynchronize") << false;
}

void TMainThreadQueueTest::entriesQueuedBeforeTheLoopRunInTheFirstDrain()
{
    QFETCH(bool, byTheLoop);
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    std::jthread([&] {
        queue.Queue([&] { log << "1"; });
        queue.Queue([&] { log << "2"; });
    }).join();
    queue.Queue([&] { log << "3"; });
    QVERIFY(log.isEmpty());
    QCOMPARE(queue.PendingCount(), std::size_t{3});

    if (byTheLoop)
        QVERIFY(RunLoopUntil([&] { return log.size() >= 3; }));
    else
        queue.CheckSynchronize();

    QCOMPARE(log, QStringList({"1", "2", "3"}));
    QCOMPARE(queue.PendingCount(), std::size_t{0});
}

// Entries appended while a drain runs, from the main thread or another, wait
// for a later drain, and the loop gets to that one without further appends.
void TMainThreadQueueTest::entriesQueuedDuringADrainRunInTheNext()
{
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    queue.Queue([&] {
        log << "a";
        queue.Queue([&] { log << "c"; });
        std::jthread([&] { queue.Queue([&] { log << "d"; }); }).join();
    });
    queue.Queue([&] { log << "b"; });

    queue.CheckSynchronize();
    QCOMPARE(log, QStringList({"a", "b"}));
    QCOMPARE(queue.PendingCount(), std::size_t{2});

    QVERIFY(RunLoopUntil([&] { return log.size() >= 4; }));
    LetTheLoopTurn();
    QCOMPARE(log, QStringList({"a", "b", "c", "d"}));
}

// A drain asked for from inside an entry runs nothing: the entries after it
// keep their turn.
void TMainThreadQueueTest::drainAskedForInsideAnEntryRunsNothing()
{
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    queue.Queue([&] {
        log << "1";
        queue.CheckSynchronize();
        log << "1 done";
    });
    queue.Queue([&] { log << "2"; });

    QVERIFY(RunLoopUntil([&] { return log.size() >= 3; }));
    QCOMPARE(log, QStringList({"1", "1 done", "2"}));
}

// A drain of slow entries hands control back after a while; the rest keeps
// its place ahead of entries appended afterwards, and the loop finishes it.
void TMainThreadQueueTest::aDrainOutOfTimeKeepsTheRestInFront()
{
    constexpr int kSlow = 50;
    TMainThreadQueue queue(NoFailureExpected);
    std::vector<int> seen;
    for (int i = 0; i < kSlow; ++i)
        queue.Queue([&, i] {
            seen.push_back(i);
            std::this_thread::sleep_for(1ms);
        });

    queue.CheckSynchronize();
    const std::size_t firstSlice = seen.size();
    QVERIFY2(firstSlice > 0, "a drain runs at least one entry");
    QVERIFY2(firstSlice < kSlow, "a drain of 50 ms of entries ran in one go");
    QCOMPARE(queue.PendingCount(), kSlow - firstSlice);

    queue.Queue([&] { seen.push_back(kSlow); });
    QVERIFY(RunLoopUntil([&] { return seen.size() >= kSlow + 1; }));
    LetTheLoopTurn();
    QCOMPARE(seen.size(), std::size_t{kSlow + 1});
    QCOMPARE(FirstOutOfOrder(seen), seen.size());
}

// The loop drains when it goes idle, so a wake-up event that never arrives
// delays the entries and loses none.
void TMainThreadQueueTest::lostWakeUpOnlyDelays()
{
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    queue.Queue([&] { log << "1"; });
    queue.Queue([&] { log << "2"; });
    QCoreApplication::removePostedEvents(&queue);

    QVERIFY(RunLoopUntil([&] { return log.size() >= 2; }));
    queue.Queue([&] { log << "3"; });
    QVERIFY(RunLoopUntil([&] { return log.size() >= 3; }));
    LetTheLoopTurn();
    QCOMPARE(log, QStringList({"1", "2", "3"}));
}

// Counts what wakes the queue: its own wake-up events, and timers.
class TWakeCounter : public QObject {
public:
    explicit TWakeCounter(QObject *queue) { queue->installEventFilter(this); }
    int events = 0;
    int timers = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++timers;
        else if (event->type() >= QEvent::User)
            ++events;
        return false;
    }
};

// A line into a quiet queue is drained at once, on its wake-up event. Lines
// that come while a drain of a few runs are left to a timer a moment later,
// and so are the lines after them, each lot run together. A line long after
// the last drain wakes the loop at once again.
void TMainThreadQueueTest::aTrickleIsDrainedInBatches()
{
    constexpr int kTrickle = 100;
    TMainThreadQueue queue(NoFailureExpected);
    TWakeCounter counter(&queue);
    struct TRan {
        int events;
        int timers;
    };
    std::vector<TRan> ran;
    const auto record = [&] { ran.push_back({counter.events, counter.timers}); };
    const auto fromAnotherThread = [&](int count) {
        std::jthread([&] {
            for (int i = 0; i < count; ++i)
                queue.Queue(record);
        }).join();
    };

    // The first line queues the second while it runs; the second, the rest.
    std::jthread([&] {
        queue.Queue([&] {
            record();
            std::jthread([&] {
                queue.Queue([&] {
                    record();
                    fromAnotherThread(kTrickle);
                });
            }).join();
        });
    }).join();
    QVERIFY(RunLoopUntil([&] { return ran.size() >= 2 + kTrickle; }));
    QCOMPARE(ran[0].timers, 0);
    QCOMPARE(ran[1].timers, 1);
    for (std::size_t i = 2; i < ran.size(); ++i) {
        QCOMPARE(ran[i].timers, 2);
        QCOMPARE(ran[i].events, ran[2].events);
    }

    // Well past the trickle's pause, on a timer of the test's own.
    bool waited = false;
    QTimer::singleShot(20ms, [&] { waited = true; });
    QVERIFY(RunLoopUntil([&] { return waited; }));
    const int eventsBefore = counter.events;
    const int timersBefore = counter.timers;
    fromAnotherThread(1);
    QVERIFY(RunLoopUntil([&] { return ran.size() >= 3 + kTrickle; }));
    QVERIFY(ran.back().events > eventsBefore);
    QCOMPARE(ran.back().timers, timersBefore);
}

// The queue's coalescing timer, the one timer it starts, if it is pending.
std::optional<QAbstractEventDispatcher::TimerInfo> PendingTimer(QObject &queue)
{
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(&queue);
    if (timers.size() != 1)
        return std::nullopt;
    return timers.front();
}

// The test's clock: the timer's time is up now, and it reaches the queue as
// the loop would deliver it.
void TimeIsUp(QObject &queue, const QAbstractEventDispatcher::TimerInfo &timer)
{
    QTimerEvent event(timer.timerId);
    QCoreApplication::sendEvent(&queue, &event);
}

// Lines that come one by one, each within the wait after the drain before
// it, as a steady stream's do: after the first, each is run by the timer
// the drain before it left, and no producer posts a wake-up. The wait is
// longer than the test's patience and the test says when it is up, so that
// each line comes within it however slow the steps are.
void TMainThreadQueueTest::aSteadyStreamWakesTheLoopOnlyByTimer()
{
    TMainThreadQueue queue(NoFailureExpected);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(2 * kPatience);
    queue.SetTrickleWait(wait);
    TWakeCounter counter(&queue);
    std::vector<std::pair<int, int>> ran;  // events, timers
    constexpr std::size_t kLines = 4;
    for (std::size_t line = 0; line < kLines; ++line) {
        std::jthread([&] { queue.Queue([&] { ran.emplace_back(counter.events, counter.timers); }); }).join();
        if (line > 0) {
            // The drain before this line left the timer, for the trickle
            // wait, and the line waits for it.
            const auto timer = PendingTimer(queue);
            QVERIFY(timer);
            QCOMPARE(timer->interval, static_cast<int>(wait.count()));
            LetTheLoopTurn();
            QCOMPARE(ran.size(), line);
            TimeIsUp(queue, *timer);
        }
        QVERIFY(RunLoopUntil([&] { return ran.size() > line; }));
    }
    // The first line's wake-up may come twice (the loop's idle check posts
    // a copy); the lines after it bring none.
    QCOMPARE(ran[0].second, 0);
    for (std::size_t line = 1; line < kLines; ++line) {
        QCOMPARE(ran[line].second, static_cast<int>(line));
        QCOMPARE(ran[line].first, ran[1].first);
    }
}

// The same stream on the queue's own timer, of a wait that a slow step may
// outlast: each line still runs once, in order, and waits for one timer at
// most (that of the drain before it, or of its own wake-up), however late it
// comes.
void TMainThreadQueueTest::aSteadyStreamWaitsForOneTimerALineAtMost()
{
    TMainThreadQueue queue(NoFailureExpected);
    queue.SetTrickleWait(5ms);
    TWakeCounter counter(&queue);
    std::vector<std::pair<std::size_t, int>> ran;  // line, timers
    constexpr std::size_t kLines = 8;
    for (std::size_t line = 0; line < kLines; ++line) {
        std::jthread([&, line] { queue.Queue([&, line] { ran.emplace_back(line, counter.timers); }); }).join();
        QVERIFY(RunLoopUntil([&] { return ran.size() > line; }));
    }
    LetTheLoopTurn();
    QCOMPARE(ran.size(), kLines);
    for (std::size_t line = 0; line < kLines; ++line) {
        QCOMPARE(ran[line].first, line);
        QVERIFY2(ran[line].second <= static_cast<int>(line),
                 qPrintable(QStringLiteral("line %1 ran after %2 timers").arg(line).arg(ran[line].second)));
    }
}

// Lines further apart than the wait: each is run on its own wake-up at once.
// The first drain's timer finds nothing, and the drains after it leave no
// timer to wake the loop for nothing.
void TMainThreadQueueTest::aSparseStreamLeavesNoTimersBehind()
{
    TMainThreadQueue queue(NoFailureExpected);
    queue.SetTrickleWait(10ms);
    TWakeCounter counter(&queue);
    std::vector<int> timersWhenRun;
    const auto pause = [] {
        bool waited = false;
        QTimer::singleShot(50ms, [&] { waited = true; });
        return RunLoopUntil([&] { return waited; });
    };
    constexpr std::size_t kLines = 4;
    for (std::size_t line = 0; line < kLines; ++line) {
        std::jthread([&] { queue.Queue([&] { timersWhenRun.push_back(counter.timers); }); }).join();
        QVERIFY(RunLoopUntil([&] { return timersWhenRun.size() > line; }));
        QVERIFY(pause());
    }
    QCOMPARE(timersWhenRun, std::vector<int>({0, 1, 1, 1}));
    QCOMPARE(counter.timers, 1);
}

// While a million entries are drained, a timer on the same loop still fires
// between them, and the entries still run in order.
// The main thread waits to take a trickle's lines together, but lines that
// come faster than a trickle's are drained as soon as they are many: the
// wait here is longer than the test's patience.
void TMainThreadQueueTest::aFloodDoesNotWaitForTheTrickleTimer_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("length");

    // More than a few thousand: as many as a flood brings in a fraction of
    // a millisecond.
    QTest::newRow("many short lines") << 5000 << 0;
    // Far fewer, but as many bytes as a flood of the longest lines brings.
    QTest::newRow("a few of the longest lines") << 100 << 16384;
}

void TMainThreadQueueTest::aFloodDoesNotWaitForTheTrickleTimer()
{
    QFETCH(int, entries);
    QFETCH(int, length);

    TMainThreadQueue queue(NoFailureExpected);
    queue.SetTrickleWait(std::chrono::duration_cast<std::chrono::milliseconds>(2 * kPatience));
    int ran = 0;
    const auto countRun = [](void *self, std::string_view) { ++*static_cast<int *>(self); };
    const std::string text(static_cast<std::size_t>(length), 'x');
    const auto fromAnotherThread = [&](int count) {
        std::jthread([&] {
            for (int i = 0; i < count; ++i)
                queue.Queue(countRun, &ran, text);
        }).join();
    };
    fromAnotherThread(1);
    QVERIFY(RunLoopUntil([&] { return ran == 1; }));
    // Close behind: it waits for the rest of the trickle.
    fromAnotherThread(1);
    LetTheLoopTurn();
    QCOMPARE(ran, 1);
    fromAnotherThread(entries);
    QVERIFY(RunLoopUntil([&] { return ran == entries + 2; }));
}

void TMainThreadQueueTest::loopKeepsAnsweringUnderAFlood()
{
    constexpr int kFlood = 1'000'000;
    struct TProgress {
        int ran = 0;
        bool ordered = true;
    } progress;
    TMainThreadQueue queue(NoFailureExpected);
    for (int i = 0; i < kFlood; ++i)
        queue.Queue([p = &progress, i] {
            p->ordered = p->ordered && p->ran == i;
            ++p->ran;
        });

    std::vector<int> ranAtTick;
    QTimer tick;
    tick.setInterval(1);
    connect(&tick, &QTimer::timeout, this, [&] { ranAtTick.push_back(progress.ran); });
    tick.start();
    QVERIFY(RunLoopUntil([&] { return progress.ran >= kFlood; }));
    tick.stop();

    QCOMPARE(progress.ran, kFlood);
    QVERIFY(progress.ordered);
    QVERIFY2(std::any_of(ranAtTick.begin(), ranAtTick.end(), [](int ran) { return ran > 0 && ran < kFlood; }),
             "the timer never fired while the flood was being drained");
}

// --- Failures ---------------------------------------------------------------

// Each failure reaches the handler, on the main thread, in its place among
// the entries; the entries after it run as usual.
void TMainThreadQueueTest::failingEntryGoesToTheHandlerAndTheDrainGoesOn()
{
    QStringList log;
    QThread *const mainThread = QThread::currentThread();
    bool handledOffTheMainThread = false;
    TMainThreadQueue queue([&](std::exception_ptr failure) {
        handledOffTheMainThread |= QThread::currentThread() != mainThread;
        log << "error: " + Describe(failure);
    });
    queue.Queue([&] { log << "1"; });
    queue.Queue([&] {
        log << "2";
        throw std::runtime_error("out of memory");
    });
    queue.Queue([&] { log << "3"; });
    queue.Queue([] { throw 42; });
    queue.Queue([&] { log << "4"; });

    QVERIFY(RunLoopUntil([&] { return log.size() >= 6; }));
    LetTheLoopTurn();
    QCOMPARE(log, QStringList({"1", "2", "error: out of memory", "3", "error: unknown", "4"}));
    QVERIFY(!handledOffTheMainThread);
}

// The error box runs a nested event loop, inside the drain. Entries appended
// meanwhile, from the main thread and from a producer, and the wake-ups they
// post, must not start a second drain there: nothing runs inside the box,
// nothing is run twice, and the order holds once the box is gone.
void TMainThreadQueueTest::nestedLoopInTheHandlerKeepsOrder()
{
    constexpr int kProduced = 1'000;
    QStringList log;
    bool inHandler = false;
    bool ranInsideHandler = false;
    std::function<void(std::exception_ptr)> onError;
    TMainThreadQueue queue([&](std::exception_ptr failure) { onError(failure); });
    std::jthread producer;
    std::atomic<bool> producerDone = false;

    const auto entry = [&](QString name) {
        return [&, name] {
            ranInsideHandler |= inHandler;
            log << name;
        };
    };
    onError = [&](std::exception_ptr failure) {
        inHandler = true;
        log << "error: " + Describe(failure);
        queue.Queue(entry("late"));
        producer = std::jthread([&] {
            for (int i = 0; i < kProduced; ++i)
                queue.Queue(entry(QString::number(i)));
            producerDone = true;
        });
        // As the message box does: a loop of its own until it is dismissed,
        // here once the producer is through.
        QEventLoop box;
        QTimer poll;
        poll.setInterval(1);
        connect(&poll, &QTimer::timeout, &box, [&] {
            if (producerDone)
                box.quit();
        });
        poll.start();
        box.exec();
        inHandler = false;
    };

    queue.Queue(entry("first"));
    queue.Queue([] { throw std::runtime_error("boom"); });
    queue.Queue(entry("second"));
    queue.Queue(entry("third"));

    QStringList expected{"first", "error: boom", "second", "third", "late"};
    for (int i = 0; i < kProduced; ++i)
        expected << QString::number(i);
    QVERIFY(RunLoopUntil([&] { return log.size() >= expected.size(); }));
    LetTheLoopTurn();
    QVERIFY(!ranInsideHandler);
    QCOMPARE(log, expected);
}

// A handler that fails itself ends the drain with its failure; the entries
// after the failing one stay pending, in order, and run later, once each.
void TMainThreadQueueTest::failingHandlerLeavesTheRestPending()
{
    QStringList log;
    int failures = 0;
    TMainThreadQueue queue([&](std::exception_ptr) {
        if (++failures == 1)
            throw std::runtime_error("the handler failed");
    });
    queue.Queue([&] { log << "1"; });
    queue.Queue([] { throw std::runtime_error("entry failed"); });
    queue.Queue([&] { log << "2"; });
    queue.Queue([] { throw std::runtime_error("entry failed"); });
    queue.Queue([&] { log << "3"; });

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.CheckSynchronize());
    QCOMPARE(log, QStringList({"1"}));
    QCOMPARE(queue.PendingCount(), std::size_t{3});

    QVERIFY(RunLoopUntil([&] { return log.size() >= 3; }));
    LetTheLoopTurn();
    QCOMPARE(log, QStringList({"1", "2", "3"}));
    QCOMPARE(failures, 2);
}

// --- Freeing and discarding -------------------------------------------------

// What an entry captured is released once it has run, or failed, before the
// next entry runs: a long drain does not hold on to a flood's texts.
void TMainThreadQueueTest::entryIsFreedBeforeTheNextRuns()
{
    TMainThreadQueue queue([](std::exception_ptr) {});
    auto ranCapture = std::make_shared<QString>("ran");
    auto failedCapture = std::make_shared<QString>("failed");
    const std::weak_ptr<QString> ran = ranCapture;
    const std::weak_ptr<QString> failed = failedCapture;
    bool ranFreed = false;
    bool failedFreed = false;

    queue.Queue([capture = std::move(ranCapture)] { Q_UNUSED(capture); });
    queue.Queue([&] { ranFreed = ran.expired(); });
    queue.Queue([capture = std::move(failedCapture)] {
        Q_UNUSED(capture);
        throw std::runtime_error("failed");
    });
    queue.Queue([&] { failedFreed = failed.expired(); });
    queue.CheckSynchronize();

    QVERIFY(ranFreed);
    QVERIFY(failedFreed);
}

// Discard drops what is pending, and what a drain out of time left over,
// without running it and releasing it at once; the queue goes on working.
void TMainThreadQueueTest::discardDropsPendingEntries()
{
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    auto capture = std::make_shared<int>(0);
    const std::weak_ptr<int> captured = capture;
    for (int i = 0; i < 50; ++i)
        queue.Queue([&, capture] {
            log << "slow";
            std::this_thread::sleep_for(1ms);
        });
    std::jthread([&, capture] { queue.Queue([&, capture] { log << "from a producer"; }); }).join();
    capture.reset();

    queue.CheckSynchronize();
    const QStringList beforeDiscard = log;
    QVERIFY(queue.PendingCount() > 0);
    queue.Discard();
    QCOMPARE(queue.PendingCount(), std::size_t{0});
    QVERIFY(captured.expired());

    LetTheLoopTurn();
    QCOMPARE(log, beforeDiscard);
    queue.Queue([&] { log << "after"; });
    QVERIFY(RunLoopUntil([&] { return log.size() > beforeDiscard.size(); }));
    QCOMPARE(log, beforeDiscard + QStringList({"after"}));
}

void TMainThreadQueueTest::entryThatDiscardsDropsTheRestOfItsDrain()
{
    TMainThreadQueue queue(NoFailureExpected);
    QStringList log;
    queue.Queue([&] {
        log << "discards";
        queue.Discard();
    });
    queue.Queue([&] { log << "dropped"; });

    queue.CheckSynchronize();
    QCOMPARE(log, QStringList({"discards"}));
    QCOMPARE(queue.PendingCount(), std::size_t{0});

    queue.Queue([&] { log << "after"; });
    QVERIFY(RunLoopUntil([&] { return log.size() >= 2; }));
    LetTheLoopTurn();
    QCOMPARE(log, QStringList({"discards", "after"}));
}

// The queue is the program's one queue while it lives. Destroying it drops
// what is pending, and its wake-up, already posted, goes nowhere.
void TMainThreadQueueTest::destructionDropsPendingEntries()
{
    QCOMPARE(TMainThreadQueue::Instance(), nullptr);
    bool ran = false;
    std::weak_ptr<int> captured;
    {
        TMainThreadQueue queue(NoFailureExpected);
        QCOMPARE(TMainThreadQueue::Instance(), &queue);
        auto capture = std::make_shared<int>(0);
        captured = capture;
        queue.Queue([&ran, capture] { ran = true; });
    }
    QCOMPARE(TMainThreadQueue::Instance(), nullptr);
    QVERIFY(captured.expired());
    LetTheLoopTurn();
    QVERIFY(!ran);
}

// --- The backlog's marks -----------------------------------------------------

// The producer whose entry reaches the high mark is told to hold back, once;
// the main thread says go on once a drain has taken the backlog below the
// low mark, and not before.
void TMainThreadQueueTest::backlogMarksTellProducersToHoldBackAndGoOn()
{
    TMainThreadQueue queue(NoFailureExpected);
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> calls;  // (high, on the main thread)
    QThread *const mainThread = QThread::currentThread();
    queue.SetBacklogMarks({10, 1 << 20, 4, 1 << 19}, [&](bool high) {
        std::lock_guard guard(mutex);
        calls.emplace_back(high, QThread::currentThread() == mainThread);
    });
    int ran = 0;
    std::jthread([&] {
        for (int i = 0; i < 25; ++i)
            queue.Queue([&] { ++ran; });
    }).join();
    {
        std::lock_guard guard(mutex);
        QCOMPARE(calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    }
    QVERIFY(RunLoopUntil([&] { return ran == 25; }));
    {
        std::lock_guard guard(mutex);
        QCOMPARE(calls, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    }

    // Past the byte mark as well as the entry mark.
    calls.clear();
    const std::string big(1 << 20, 'x');
    queue.Queue([](void *, std::string_view) {}, nullptr, big);
    QCOMPARE(calls, (std::vector<std::pair<bool, bool>>{{true, true}}));
    queue.Discard();
    QCOMPARE(calls, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
    queue.SetBacklogMarks({}, nullptr);
}

// The backlog reaches its mark when collected entries join, not before: a
// producer that collects past the mark is told to hold back at its push.
void TMainThreadQueueTest::collectedEntriesCountOnlyOnceTheyJoin()
{
    TMainThreadQueue queue(NoFailureExpected);
    std::vector<bool> calls;
    queue.SetBacklogMarks({10, 1 << 20, 4, 1 << 19}, [&](bool high) { calls.push_back(high); });
    int ran = 0;
    const auto count = [](void *self, std::string_view) { ++*static_cast<int *>(self); };
    for (int i = 0; i < 25; ++i)
        queue.Collect(count, &ran, "line");
    QVERIFY(calls.empty());
    QCOMPARE(queue.PendingBytes(), std::size_t{0});
    queue.PushCollected();
    QCOMPARE(calls, (std::vector<bool>{true}));
    QCOMPARE(queue.PendingCount(), std::size_t{25});
    QVERIFY(queue.PendingBytes() >= 25 * std::string_view("line").size());
    QVERIFY(RunLoopUntil([&] { return ran == 25; }));
    QCOMPARE(calls, (std::vector<bool>{true, false}));
    queue.SetBacklogMarks({}, nullptr);
}

// Producers held at the backlog's high mark are told to go on as soon as a
// drain has taken it to the low mark, while that drain still runs the rest.
void TMainThreadQueueTest::producersGoOnWhileTheDrainThatFreedThemRuns()
{
    constexpr int kEntries = 200;
    TMainThreadQueue queue(NoFailureExpected);
    int ran = 0;
    std::vector<std::pair<bool, int>> calls;  // (high, entries run by then)
    std::mutex mutex;
    queue.SetBacklogMarks({100, 1 << 20, 50, 1 << 19}, [&](bool high) {
        std::lock_guard guard(mutex);
        calls.emplace_back(high, ran);
    });
    std::jthread([&] {
        for (int i = 0; i < kEntries; ++i)
            queue.Queue([&] { ++ran; });
    }).join();
    QVERIFY(RunLoopUntil([&] { return ran == kEntries; }));
    std::lock_guard guard(mutex);
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0], std::make_pair(true, 0));
    QCOMPARE(calls[1].first, false);
    QVERIFY2(calls[1].second >= kEntries - 50 && calls[1].second < kEntries,
             qPrintable(QStringLiteral("let go after %1 entries").arg(calls[1].second)));
    queue.SetBacklogMarks({}, nullptr);
}

QTEST_MAIN(TMainThreadQueueTest)

#include "MainThreadQueueTest.moc"
