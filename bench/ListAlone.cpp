#include "ListAlone.h"

#include <vintrel_list/Memo.h>
#include "LoadClient.h"
#include "Percentile.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScrollBar>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace bench {

namespace {

// Inserts rows numbered from..to of the given length, each different, as
// the hand-off inserts a line.
void InsertRows(TMemoLines &rows, std::uint64_t from, std::uint64_t to, std::size_t length)
{
    std::string row(length, '.');
    for (std::uint64_t i = from; i < to; ++i) {
        char number[24];
        const int size = std::snprintf(number, sizeof number, "row %llu ", static_cast<unsigned long long>(i));
        row.replace(0,
                    std::min<std::size_t>(static_cast<std::size_t>(size), length),
                    number,
                    std::min<std::size_t>(static_cast<std::size_t>(size), length));
        rows.Insert(0, std::string_view(row));
    }
}

}  // namespace

ListAloneResult MeasureListAlone(const WindowOptions &options, std::vector<std::string> &errors)
{
    ListAloneResult result;
    Progress("the list alone: %llu rows of 40 bytes", static_cast<unsigned long long>(options.listRows));
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    TMemo &memo = *window->ReceivedDataList;
    TMemoLines &rows = memo.Lines();
    QCoreApplication::processEvents();

    // Rows as the receiver's lines are: 40 bytes each, shown at the end.
    const long rssBefore = TrimmedRssKiB();
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    InsertRows(rows, 0, options.listRows, 40);
    QCoreApplication::processEvents();
    result.insertSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    result.rows = options.listRows;
    result.rssPerRowBytes = static_cast<double>(ProcStatusField(getpid(), "VmRSS") - rssBefore) * 1024 /
                            static_cast<double>(options.listRows);

    // Everything selected and copied, the clipboard's text taken out.
    const Clock::time_point copyStart = Clock::now();
    memo.SelectAll();
    memo.Copy();
    const qsizetype copied = QGuiApplication::clipboard()->text().size();
    result.selectCopySeconds = std::chrono::duration<double>(Clock::now() - copyStart).count();
    if (copied != static_cast<qsizetype>(options.listRows * 41 - 1)) {
        errors.push_back("copy of every row gave " + std::to_string(copied) + " characters");
    }
    QGuiApplication::clipboard()->clear();

    // Many more rows, then a jump to the middle and a few paints there.
    Progress("the list alone: %llu rows", static_cast<unsigned long long>(options.bigListRows));
    InsertRows(rows, options.listRows, std::max(options.listRows, options.bigListRows), 40);
    QCoreApplication::processEvents();
    result.bigRows = static_cast<std::uint64_t>(rows.Count());
    result.bigRssMiB = static_cast<double>(ProcStatusField(getpid(), "VmRSS")) / 1024;
    QScrollBar *bar = memo.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    // The median of a few, so that one preemption on a shared machine does
    // not make the figure.
    std::vector<double> paints;
    for (int paint = 0; paint < 9; ++paint) {
        memo.verticalScrollBar()->setValue(bar->maximum() / 2 + paint);
        const Clock::time_point paintStart = Clock::now();
        memo.viewport()->repaint();
        paints.push_back(Millis(Clock::now() - paintStart).count());
    }
    result.paintMiddleMs = Percentile(paints, 0.5);

    const Clock::time_point clearStart = Clock::now();
    rows.Clear();
    result.clearBigMs = Millis(Clock::now() - clearStart).count();
    QCoreApplication::processEvents();

    // Rows as long as a line may be.
    const long rssLongBefore = TrimmedRssKiB();
    InsertRows(rows, 0, options.longRows, 16384);
    QCoreApplication::processEvents();
    result.longRows = options.longRows;
    result.rssPerLongRowBytes = static_cast<double>(ProcStatusField(getpid(), "VmRSS") - rssLongBefore) * 1024 /
                                static_cast<double>(options.longRows);
    rows.Clear();
    CloseAndDestroy(window, errors);
    return result;
}

}  // namespace bench
