// The window under load, measured from inside: the real window, its list,
// the main-thread queue and the receiver run in this process, as the program
// entry sets them up, and loopback clients on threads of their own drive
// them. A child process could not tell when a row is shown or how late its
// main loop is; this can.
//
// The measurements, one file each:
// - the list alone, rows inserted straight into it (ListAlone);
// - a flood of lines from many clients into the list: how long until every
//   row is shown, how late a 10 ms timer on the main loop ever gets
//   meanwhile, and the memory each row costs; then every row is checked
//   (ListFlood);
// - closing the window, from close() through its destruction, with idle
//   clients, with clients that send and never read, and with a full list
//   (WindowClose);
// - heap allocations per line on the receiver's threads in the steady state
//   of a pipelined flood, through the window and through a bare receiver
//   (Allocations);
// - the whole process's processor time while one client sends 200 lines a
//   second into a maximised window (WindowCpu);
// - what recording who sent each line and when costs (WindowDetails);
// - the resident memory a row costs, for realistic splits and for the
//   numbered 40-byte lines (WindowMemory).
//
// Missed targets are reported, not failed: only a wrong or missing row, a
// wrong reply, or a close that does not finish ends with status 1.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Allocations.h"
#include "ListAlone.h"
#include "ListFlood.h"
#include "LoadClient.h"
#include "WindowBenchOptions.h"
#include "WindowClose.h"
#include "WindowCpu.h"
#include "WindowDetails.h"
#include "WindowMemory.h"
#include "WindowReport.h"
#include "WindowUnderTest.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The window as the program entry makes it, but on a free port.
std::unique_ptr<TVintrelTestMainForm> ShowWindow()
{
    auto window = std::make_unique<TVintrelTestMainForm>(*TMainThreadQueue::Instance(), 0);
    VintrelTestMainForm = window.get();
    window->show();
    QCoreApplication::processEvents();
    return window;
}

std::uint16_t PortOf(const TVintrelTestMainForm &window)
{
    return window.SplitsReceiver->Bindings.at(0).Port;
}

}  // namespace bench

using namespace bench;

namespace {

Report Run(const WindowOptions &options)
{
    Report report;
    report.options = options;
    // As the program entry sets it up: the queue before the window, and
    // failures of its entries to the application's error box.
    TMainThreadQueue queue(&TApplication::HandleException);

    if (options.findOnly) {
        report.find = MeasureFind(options, report.errors);
        return report;
    }
    if (options.memoryOnly) {
        report.memory = MeasureRowMemory(options, report.errors);
        return report;
    }
    if (options.pacedOnly) {
        report.pacedEmpty = MeasureWindowCpu(options, 0, report.errors);
        report.paced = MeasureWindowCpu(options, kSteadyRows, report.errors);
        return report;
    }
    if (!options.floodOnly) {
        try {
            report.listAlone = MeasureListAlone(options, report.errors);
        } catch (const std::exception &e) {
            report.errors.push_back(std::string("list alone: ") + e.what());
        }
    }

    std::unique_ptr<TVintrelTestMainForm> window;
    for (std::uint64_t run = 1; run <= options.floodRuns; ++run) {
        Progress("flood %llu of %llu",
                 static_cast<unsigned long long>(run),
                 static_cast<unsigned long long>(options.floodRuns));
        try {
            report.flood = MeasureFlood(options, window, report.errors);
            report.floodRuns.push_back({report.flood.RowsPerSecond(), report.flood.maxLateMs});
        } catch (const std::exception &e) {
            report.errors.push_back(std::string("flood: ") + e.what());
        }
        // The last flood's window stays full, for its close to be timed.
        if (window && run < options.floodRuns) {
            CloseAndDestroy(window, report.errors);
        }
    }
    if (window) {
        Progress("closing with %d rows in the list", window->ReceivedDataList->Lines().Count());
        report.closeFullList.ms = CloseAndDestroy(window, report.errors);
    }
    if (options.floodOnly) {
        return report;
    }

    report.closeIdle = MeasureClose(
        "idle connections",
        [&](std::uint16_t port, std::vector<Connection> &out, CloseResult &) {
            out = OpenIdle(port, options.idleConnections, kSetUpLimit);
        },
        report.errors);
    report.closeSenders = MeasureClose(
        "senders that never read",
        [&](std::uint16_t port, std::vector<Connection> &out, CloseResult &result) {
            const StalledSenders s = OpenStalledSenders(port, options.senders, kSetUpLimit, out);
            result.linesSent = s.lines;
            result.stalled = s.stalled;
        },
        report.errors);
    report.allocations = MeasureAllocations(options, report.errors);
    try {
        report.pacedEmpty = MeasureWindowCpu(options, 0, report.errors);
        report.paced = MeasureWindowCpu(options, kSteadyRows, report.errors);
    } catch (const std::exception &e) {
        report.errors.push_back(std::string("whole process CPU: ") + e.what());
    }
    report.details = MeasureDetails(options, report.errors);
    report.memory = MeasureRowMemory(options, report.errors);
    report.latency = MeasureLatencyToPaint(options, report.errors);
    report.find = MeasureFind(options, report.errors);
    return report;
}

}  // namespace

int main(int argc, char **argv)
{
    std::optional<WindowOptions> options;
    try {
        options = ParseWindowBenchOptions(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "window_bench: %s\n%s", e.what(), kWindowBenchUsage);
        return 2;
    }
    if (!options) {
        std::printf("%s", kWindowBenchUsage);
        return 0;
    }
    // A write to a client that has gone must fail, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    // Both ends of every connection live in this process.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    allocations::exempt = true;
    TApplication app(argc, argv);
    const Report report = Run(*options);
    if (options->json) {
        PrintJson(report);
    } else {
        PrintTable(report);
    }
    std::fflush(stdout);
    return report.Correct() ? 0 : 1;
}