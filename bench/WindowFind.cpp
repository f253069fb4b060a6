/*
 * Measures what finding, filtering and highlighting cost in a full list, and how long they hold up
 * the main loop. One window serves the whole sequence: it is filled with short rows, timed at
 * rest, then searched while clients flood it, and last refilled with long rows for the hardest
 * needles and a backreference. Text is set in the find bar from the main thread and a nested event
 * loop runs until the finder is done, while a 1 ms timer records how late it comes. Floods run on
 * a thread of their own, which is joined before its error text is read.
 */
#include "WindowFind.h"

#include <vintrel_find/FindBar.h>
#include <vintrel_find/PinnedHighlights.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "FloodLoad.h"
#include "LoadClient.h"
#include "WindowUnderTest.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

namespace bench {
namespace {

constexpr auto kTick = std::chrono::milliseconds(1);
// The filter's index grows by blocks of 16 KiB at either end.
constexpr double kIndexEnds = 2 * 16 * 1024;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Runs the main loop until done says so or limit has passed; the longest
// time a 1 ms timer came late meanwhile, in milliseconds.
double RunUntil(const std::function<bool()> &done, Clock::duration limit, bool &finished)
{
    QEventLoop loop;
    QTimer ticker;
    // Qt's default coarse timer may shift its ticks to save wake-ups, and that shift would be
    // taken for a stall; the precise type keeps to the millisecond.
    ticker.setTimerType(Qt::PreciseTimer);
    double worst = 0;
    const Clock::time_point deadline = Clock::now() + limit;
    Clock::time_point last = Clock::now();
    finished = false;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        // The gap between two ticks less the interval itself: ticks 21 ms apart count as 20 ms
        // late. This comes before the test for the end, so a stall just before the last tick is
        // counted too.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last - kTick).count());
        last = now;
        // Asked before the deadline is looked at, so work found complete on the very tick that
        // passes the limit still counts as finished. Both are looked at only on a tick, so a
        // blocked main loop can overrun the limit.
        if (done()) {
            finished = true;
            loop.quit();
        } else if (now >= deadline) {
            loop.quit();
        }
    });
    ticker.start(kTick);
    loop.exec();
    return worst;
}

// 40-byte rows, each different; the oldest says "far end".
void FillList(TMemoLines &lines, std::uint64_t rows)
{
    std::string row(40, '.');
    for (std::uint64_t i = 0; i < rows; ++i) {
        // Limited to 24 bytes with the closing zero, which leaves room: the highest number the
        // options allow gives a text of 13 characters.
        const int size = i == 0 ? std::snprintf(row.data(), 24, "the far end ")
                                : std::snprintf(row.data(), 24, "row %llu ", static_cast<unsigned long long>(i));
        // Overwrites the zero that snprintf puts after its text, so that the row stays 40
        // printable characters. "row 7 " is 6 long, so the character at index 6 becomes a dot.
        row[static_cast<std::size_t>(size)] = '.';
        // Each row goes in at index 0 and pushes the others down, so the first one inserted, the
        // far end, finishes at the highest index.
        lines.Insert(0, std::string_view(row));
    }
    QCoreApplication::processEvents();
}

// Types text into the bar at once and runs the loop until test passes;
// the seconds it took, -1 past the limit.
double Timed(TFindBar &bar, const QString &text, const std::function<bool()> &test, std::vector<std::string> &errors)
{
    const Clock::time_point start = Clock::now();
    // The clock is already running, so whatever the bar does inside setText is part of the time,
    // along with the scan that follows.
    bar.Field()->setText(text);
    bool finished = false;
    RunUntil(test, std::chrono::seconds(60), finished);
    if (!finished) {
        errors.push_back("find: \"" + text.toStdString() + "\" did not finish within 60 s");
        return -1;
    }
    return Seconds(Clock::now() - start);
}

// The mean time of one paint of the list's view, in milliseconds.
double PaintMs(TMemo &list)
{
    constexpr int kPaints = 40;
    // One paint outside the timing, so that work done once after a change of size or highlights
    // does not weigh on the mean. repaint() draws before it returns, where update() would merge
    // the calls into one later paint.
    list.viewport()->repaint();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kPaints; ++i) {
        list.viewport()->repaint();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPaints;
}

// A full 1280x1024 view, painted without highlights and with six: three
// texts and three patterns, as a user pins them.
void MeasurePaint(TVintrelTestMainForm &window, TFindBar &bar, FindResult &result)
{
    const QSize before = window.size();
    // The window's height less the view's is what the other parts take up; adding it gives the
    // view itself 1024 if they keep their height. A window of 700 with a view of 600 is made 1124
    // high.
    window.resize(1280, 1024 + window.height() - window.ReceivedDataList->viewport()->height());
    QCoreApplication::processEvents();
    TMemo &list = *window.ReceivedDataList;
    result.paintPlainMs = PaintMs(list);
    const TFindText pinned[] = {
        {QStringLiteral("row 1"), false, false},
        {QStringLiteral("row 2"), true, false},
        {QStringLiteral("row 3"), false, false},
        {QStringLiteral("row 4\\d*\\."), false, true},
        {QStringLiteral("^row 5"), false, true},
        {QStringLiteral("row \\d+6\\b"), false, true},
    };
    for (const TFindText &what : pinned) {
        bar.Highlights().Pin(what);
    }
    result.paintSixHighlightsMs = PaintMs(list);
    // The pins and the larger size would otherwise add to the drawing in the measurements that
    // follow in the same window.
    bar.Highlights().RemoveAll();
    window.resize(before);
    QCoreApplication::processEvents();
}

// The longest the window stalls while needles that nearly match everywhere
// are found, with and without case, among 2,000 rows of 16,384 'a': what the
// bar does at once as the text is typed, and the scan after it.
double LongNeedleStallMs(TMemo &list, TFindBar &bar, std::vector<std::string> &errors)
{
    constexpr int kRows = 2000;
    constexpr qsizetype kRowBytes = 16384;
    list.Lines().Clear();
    const std::string row(static_cast<std::size_t>(kRowBytes), 'a');
    for (int i = 0; i < kRows; ++i) {
        list.Lines().Insert(0, std::string_view(row));
    }
    QCoreApplication::processEvents();
    const QString run(4096, u'a');
    // Against a row of 16,384 'a' these differ in one character in the middle of 8,193, at the
    // very end, or at the very start; the fourth equals the whole row and does match. A comparison
    // can thus run long before it fails, from whichever end it starts.
    const QString needles[] = {
        run + u'b' + run,
        QString(kRowBytes - 1, u'a') + u'b',
        u'b' + QString(kRowBytes - 1, u'a'),
        QString(kRowBytes, u'a'),
    };
    const TRowFinder &finder = bar.Finder();
    double worst = 0;
    bar.Open();
    for (const bool matchCase : {false, true}) {
        bar.MatchCase()->setChecked(matchCase);
        for (const QString &needle : needles) {
            // Each needle starts from an empty field, and the events of clearing it are dealt with
            // before the clock starts.
            bar.Field()->clear();
            QCoreApplication::processEvents();
            const Clock::time_point start = Clock::now();
            bar.Field()->setText(needle);
            // setText holds the main thread while no timer can tick, so its duration is measured
            // directly; RunUntil then covers the scan. The larger of the two stands, across all
            // needles and both case settings.
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            bool finished = false;
            worst = std::max(worst, RunUntil([&] { return !finder.Scanning(); }, std::chrono::seconds(60), finished));
            if (!finished) {
                errors.emplace_back("find: a long needle did not finish within 60 s");
            }
        }
    }
    bar.Close();
    list.Lines().Clear();
    return worst;
}

// A pattern whose backreference compares a row's length at each of its
// places, case ignored, typed at once among 2,000 rows of 16,383 'a' with the bar open;
// then 5 s with 16 clients flooding 16 KB rows.
void MeasureBackreference(
    TMemo &list, TFindBar &bar, std::uint16_t port, FindResult &result, std::vector<std::string> &errors)
{
    constexpr int kRows = 2000;
    constexpr std::size_t kRowBytes = 16383;
    constexpr double kLongStallMs = 50;
    list.Lines().Clear();
    const std::string row(kRowBytes, 'a');
    for (int i = 0; i < kRows; ++i) {
        list.Lines().Insert(0, std::string_view(row));
    }
    QCoreApplication::processEvents();
    bar.Open();
    // Case ignored: each comparison of the backreference folds case.
    bar.MatchCase()->setChecked(false);
    bar.Pattern()->setChecked(true);
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    // The rows hold neither x nor y, so no way of dividing the run of 'a' between the group and
    // its repeats can succeed, and the matcher has to try them before it can give a row up.
    bar.Field()->setText(QStringLiteral("(a*)\\1*[xy]"));
    bool finished = false;
    const Clock::time_point pasted = Clock::now() + std::chrono::milliseconds(500);
    const double late = RunUntil([&] { return Clock::now() >= pasted; }, std::chrono::seconds(60), finished);
    // The deadline was set 500 ms after setText returned, so taking 500 from its distance to start
    // leaves the time setText itself blocked. If that was 30 ms and the worst tick came 45 ms
    // late, the result is 45.
    result.backreferencePasteMs =
        std::max(late, std::chrono::duration<double, std::milli>(pasted - start).count() - 500);

    std::atomic<bool> flooding{true};
    std::string error;
    std::thread load([&] {
        try {
            RunFlood(port, 16, kRowBytes, 1'000'000, std::chrono::seconds(5), getpid(), std::chrono::seconds(60));
        } catch (const std::exception &e) {
            error = e.what();
        }
        // Set after a failure as well as after a normal end, since the loop below has no time
        // limit and stops for nothing else.
        flooding = false;
    });
    // Every tick: the longest it came late, and how often by over 50 ms.
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    double worst = 0;
    int longStalls = 0;
    Clock::time_point last = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double lateMs = std::chrono::duration<double, std::milli>(now - last - kTick).count();
        worst = std::max(worst, lateMs);
        longStalls += lateMs > kLongStallMs ? 1 : 0;
        last = now;
        if (!flooding) {
            loop.quit();
        }
    });
    ticker.start(kTick);
    loop.exec();
    // The join makes the thread's last writes visible here, so the error text can be read without
    // a lock.
    load.join();
    result.backreferenceStallMs = worst;
    result.backreferenceLongStalls = longStalls;
    if (!error.empty()) {
        errors.push_back("find: the flood of long rows: " + error);
    }
    bar.Field()->clear();
    bar.Pattern()->setChecked(false);
    bar.Close();
    list.Lines().Clear();
}

}  // namespace

FindResult MeasureFind(const WindowOptions &options, std::vector<std::string> &errors)
{
    // Lives outside the try block, so figures taken before an exception are still returned, beside
    // the error that tells where the rest went.
    FindResult result;
    result.rows = options.bigListRows;
    Progress("find: %llu rows of 40 bytes", static_cast<unsigned long long>(result.rows));
    try {
        std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
        TMemo &list = *window->ReceivedDataList;
        TFindBar &bar = *window->FindBar;
        const TRowFinder &finder = bar.Finder();
        FillList(list.Lines(), result.rows);

        bar.Open();
        // Waits for a selection rather than for the end of the scan: the figure is when the one
        // matching row is reached, not when all rows have been counted.
        result.firstAtFarEndSeconds = Timed(
            bar, QStringLiteral("far end"), [&] { return list.HasSelection(); }, errors);
        // With the default 10,000,000 rows, numbers that begin with 1 make 1,111,111 matches, so
        // this count has plenty to record as well as to read.
        result.fullCountSeconds = Timed(
            bar, QStringLiteral("row 1"), [&] { return !finder.Scanning(); }, errors);
        bar.Field()->clear();
        bar.OnlyMatching()->setChecked(true);
        // Done only when the list has no rows pending either, so the time includes the list taking
        // over the filtered rows, not just the scan.
        result.filterSeconds = Timed(
            bar, QStringLiteral("row 2"), [&] { return !finder.Scanning() && !list.RowsPending(); }, errors);
        const auto matches = static_cast<double>(std::max<std::size_t>(1, finder.MatchCount()));
        const auto bytes = static_cast<double>(finder.MemoryBytes());
        // The spare blocks at the two ends are taken off first, or a small number of matches would
        // seem costly. With 1,000,000 matches and 4,032,768 bytes this gives 4 bytes a match, and
        // the next line gives 32 KiB.
        result.filterBytesPerMatch = std::max(0.0, bytes - kIndexEnds) / matches;
        // Counts four bytes for each match and reports what remains, so a growing figure here
        // means the index costs more than that per row.
        result.filterFixedKiB = (bytes - 4 * matches) / 1024;
        bar.OnlyMatching()->setChecked(false);
        bar.Field()->clear();
        bar.HideMatching()->setChecked(true);
        // The time is not kept; the wait makes sure that the memory read next belongs to a
        // finished index and a list that has caught up.
        Timed(
            bar, QStringLiteral("row 1"), [&] { return !finder.Scanning() && !list.RowsPending(); }, errors);
        const auto shown = static_cast<double>(std::max(1, list.ShownRows().Count()));
        result.hideBytesPerShownRow = static_cast<double>(finder.MemoryBytes()) / shown;
        bar.HideMatching()->setChecked(false);
        bar.Field()->clear();
        bar.Pattern()->setChecked(true);
        // None of the rows holds "ERROR" or a "#", so the pattern is tried on every row without a
        // single match: the cost of the scan alone.
        result.patternCountSeconds = Timed(
            bar, QStringLiteral("ERROR|#3\\b"), [&] { return !finder.Scanning(); }, errors);
        bar.Field()->clear();
        bar.Pattern()->setChecked(false);
        bar.Close();
        MeasurePaint(*window, bar, result);

        // The flood, and a find and then a filter started while it arrives.
        Progress("find: a flood from %u clients, with a find and a filter", options.clients);
        const std::uint16_t port = window->SplitsReceiver->Bindings.at(0).Port;
        std::atomic<bool> flooding{true};
        std::string error;
        std::thread load([&] {
            try {
                RunPipelined(port,
                             static_cast<int>(options.clients),
                             std::chrono::milliseconds(200),
                             std::chrono::seconds(6),
                             std::chrono::seconds(120));
            } catch (const std::exception &e) {
                error = e.what();
            }
            flooding = false;
        });
        bool finished = false;
        // A second and a half of flood with the bar closed gives the stall the flood causes by
        // itself, against which the next three figures can be read.
        const Clock::time_point aloneUntil = Clock::now() + std::chrono::milliseconds(1500);
        result.floodAloneStallMs =
            RunUntil([&] { return Clock::now() >= aloneUntil; }, std::chrono::seconds(5), finished);
        bar.Open();
        bar.Field()->setText(QStringLiteral("row 3"));
        result.findStallMs = RunUntil([&] { return !finder.Scanning(); }, std::chrono::seconds(60), finished);
        bar.Field()->clear();
        bar.OnlyMatching()->setChecked(true);
        // The filter is switched on while the field is empty, so the scan that is timed starts
        // with this text and not with the checkbox.
        bar.Field()->setText(QStringLiteral("row 4"));
        result.filterStallMs = RunUntil([&] { return !finder.Scanning(); }, std::chrono::seconds(60), finished);
        bar.OnlyMatching()->setChecked(false);
        bar.Field()->clear();
        bar.Pattern()->setChecked(true);
        bar.Field()->setText(QStringLiteral("ERROR|#3\\b"));
        result.patternStallMs = RunUntil([&] { return !finder.Scanning(); }, std::chrono::seconds(60), finished);
        bar.Pattern()->setChecked(false);
        bar.Close();
        // Keeps the main loop running until the clients are done, where going straight to the join
        // would block it for the rest of the flood.
        RunUntil([&] { return !flooding; }, std::chrono::seconds(120), finished);
        load.join();
        if (!error.empty()) {
            errors.push_back("find: the flood: " + error);
        }
        Progress("find: needles of up to 16,384 characters among 2,000 rows of 16,384 bytes");
        // This and the backreference empty the list and fill it with long rows, so they come after
        // everything that needs the numbered ones.
        result.longNeedleStallMs = LongNeedleStallMs(list, bar, errors);
        Progress("find: a backreference among 2,000 rows of 16,383 bytes, with a flood of 16 KB rows");
        MeasureBackreference(list, bar, port, result, errors);
        // The list, the bar and the finder are references obtained through the window, so nothing
        // may use them after this.
        CloseAndDestroy(window, errors);
    } catch (const std::exception &e) {
        errors.push_back(std::string("find: ") + e.what());
    }
    return result;
}

}  // namespace bench
