#include "WindowCpu.h"

#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_list/Memo.h>
#include "LoadClient.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace bench {

PacedResult MeasureWindowCpu(const WindowOptions &options, int startRows, std::vector<std::string> &errors)
{
    const std::uint64_t lines = options.pacedSeconds * kPacedLinesPerSecond;
    Progress("the whole process at %d lines a second for %llu s, window %dx%d holding %d rows",
             kPacedLinesPerSecond,
             static_cast<unsigned long long>(options.pacedSeconds),
             kMaximisedWidth,
             kMaximisedHeight,
             startRows);
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    window->resize(kMaximisedWidth, kMaximisedHeight);
    if (options.connectionsShown) {
        window->ConnectionsPanel->ToggleAction()->setChecked(true);
    }
    TMemoLines &rows = window->ReceivedDataList->Lines();
    for (int i = 0; i < startRows; ++i) {
        rows.Insert(0, "earlier row " + std::to_string(i));
    }
    QCoreApplication::processEvents();
    Connection client = Connection::Open(PortOf(*window));
    client.Expect(kGreeting, "greeting");

    std::string error;
    // The client's own processor time, taken away from the process's: the
    // figure is the window's, as a user would see the tool's.
    double senderCpu = 0;
    // Called on the main thread, whose task number is the process's.
    const long sleepsBefore = ThreadVoluntarySwitches(getpid(), getpid());
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        try {
            LineSource source(0);
            SendPaced(client, source, lines, kPacedLinesPerSecond, start);
        } catch (const std::exception &e) {
            error = e.what();
        }
        senderCpu = ThreadCpuSeconds();
        // Told by a queued call rather than looked for by a timer, whose
        // ticks would wake the main thread as often as the lines do.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // The main loop runs meanwhile, drawing the rows as they come.
    QApplication::exec();
    sender.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore - senderCpu;
    const long sleeps = ThreadVoluntarySwitches(getpid(), getpid()) - sleepsBefore;
    client.Close();
    CloseAndDestroy(window, errors);
    if (!error.empty()) {
        errors.push_back("paced client: " + error);
        return {};
    }
    if (wall <= 0) {
        return {};
    }
    PacedResult result;
    result.cpuPercent = cpu / wall * 100;
    if (sleepsBefore >= 0 && sleeps >= 0) {
        result.mainSleepsPerSecond = static_cast<double>(sleeps) / wall;
    }
    return result;
}

}  // namespace bench
