// Saving a big list, measured from inside the window's process: how long
// 10,000,000 rows of 40 bytes take to reach a file in the page cache, how
// much memory the save adds while it runs, and how late the main loop gets
// during that save while 16 clients stream, against the same flood alone.
// With --details, each row has its time and connection, a microsecond
// apart, and the file has them too. Prints its figures; not part of the
// benchmark's run.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_save/RowSave.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LoadClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(1);

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct TRun {
    double worstLateMs = 0;
    long peakRssKiB = 0;
    bool finished = false;
};

// Runs the main loop until done, or limit; how late a 1 ms timer ever came,
// and the highest resident memory seen on its ticks.
TRun RunUntil(const std::function<bool()> &done, Clock::duration limit)
{
    TRun run;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    const Clock::time_point deadline = Clock::now() + limit;
    Clock::time_point last = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        run.worstLateMs =
            std::max(run.worstLateMs, std::chrono::duration<double, std::milli>(now - last - kTick).count());
        last = now;
        run.peakRssKiB = std::max(run.peakRssKiB, RssKiB());
        if (done()) {
            run.finished = true;
            loop.quit();
        } else if (now >= deadline) {
            loop.quit();
        }
    });
    ticker.start(kTick);
    loop.exec();
    return run;
}

void FillList(TMemoLines &lines, std::uint64_t rows, bool details)
{
    constexpr std::int64_t kStartUs = 1'797'330'220'000'000;
    std::string row(40, '.');
    for (std::uint64_t i = 0; i < rows; ++i) {
        const int size = std::snprintf(row.data(), 24, "row %llu ", static_cast<unsigned long long>(i));
        row[static_cast<std::size_t>(size)] = '.';
        if (details) {
            lines.Insert(
                0,
                std::string_view(row),
                TRowStore::TRowDetails{kStartUs + static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i % 8) + 1});
        } else {
            lines.Insert(0, std::string_view(row));
        }
    }
}

QString Folder()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

}  // namespace

int main(int argc, char **argv)
{
    std::uint64_t rows = 10'000'000;
    int clients = 16;
    bool details = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--details") {
            details = true;
        } else if (arg == "--rows" && i + 1 < argc) {
            rows = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--clients" && i + 1 < argc) {
            clients = std::atoi(argv[++i]);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    TMainThreadQueue queue(&TApplication::HandleException);
    auto window = std::make_unique<TVintrelTestMainForm>(queue, 0);
    window->show();
    TMemo &list = *window->ReceivedDataList;
    TSaveRowsCommand &save = *window->SaveRows;
    FillList(list.Lines(), rows, details);
    list.SetDetailsShown(details);
    QCoreApplication::processEvents();
    const QString path = QDir(Folder()).filePath(QStringLiteral("save_bench.txt"));

    // The save alone. What the loop and its ticks take themselves is
    // measured first, over a moment without a save.
    const long rssBefore = RunUntil([] { return false; }, std::chrono::milliseconds(300)).peakRssKiB;
    const Clock::time_point start = Clock::now();
    save.SaveTo(path);
    const TRun alone = RunUntil([&] { return save.Running() == nullptr; }, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto fileBytes = QFileInfo(path).size();
    QFile::remove(path);

    // The flood alone, then the same flood with a save of the same rows.
    const std::uint16_t port = window->SplitsReceiver->Bindings.at(0).Port;
    std::atomic<bool> flooding{true};
    std::thread load([&] {
        try {
            bench::RunPipelined(
                port, clients, std::chrono::milliseconds(200), std::chrono::seconds(30), std::chrono::seconds(120));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "save_bench: the flood: %s\n", e.what());
        }
        flooding = false;
    });
    const Clock::time_point aloneUntil = Clock::now() + std::chrono::milliseconds(2500);
    const TRun floodAlone = RunUntil([&] { return Clock::now() >= aloneUntil; }, std::chrono::seconds(5));
    const std::size_t rowsAtSave = static_cast<std::size_t>(list.Lines().Count());
    const Clock::time_point floodStart = Clock::now();
    save.SaveTo(path);
    const TRun withSave = RunUntil([&] { return save.Running() == nullptr; }, std::chrono::seconds(120));
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    // The flood alone again, as long as the save took: a longer stretch
    // sees rarer stalls.
    const Clock::time_point againUntil = Clock::now() + (Clock::now() - floodStart);
    const TRun floodAgain = RunUntil([&] { return Clock::now() >= againUntil; }, std::chrono::seconds(60));
    const bool floodOutlasted = flooding;
    RunUntil([&] { return !flooding; }, std::chrono::seconds(120));
    load.join();
    QFile::remove(path);

    std::printf("save of %llu rows of 40 bytes%s to %s: %.2f s (target <= 2 s), %lld bytes\n",
                static_cast<unsigned long long>(rows),
                details ? " with details" : "",
                qPrintable(Folder()),
                seconds,
                static_cast<long long>(fileBytes));
    std::printf(
        "memory the save added: %.0f KiB resident at most (target <= 1024 KiB), its progress window "
        "included\n",
        static_cast<double>(alone.peakRssKiB - rssBefore));
    std::printf(
        "longest main-loop stall, %d clients streaming: alone %.1f ms (2.5 s) and %.1f ms (as long as the save), "
        "during a save of %zu rows %.1f ms (%.2f s%s)\n",
        clients,
        floodAlone.worstLateMs,
        floodAgain.worstLateMs,
        rowsAtSave,
        withSave.worstLateMs,
        floodSeconds,
        floodOutlasted ? "" : "; the flood ended before the flood alone again");
    std::fflush(stdout);
    window.reset();
    return alone.finished && withSave.finished ? 0 : 1;
}
