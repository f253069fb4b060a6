#include "WindowCpu.h"

#include "LoadClient.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

namespace bench {

std::optional<double> MeasureWindowCpu(const WindowOptions &options, std::vector<std::string> &errors)
{
    const std::uint64_t lines = options.pacedSeconds * kPacedLinesPerSecond;
    Progress("the whole process at %d lines a second for %llu s, window %dx%d",
             kPacedLinesPerSecond,
             static_cast<unsigned long long>(options.pacedSeconds),
             kMaximisedWidth,
             kMaximisedHeight);
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    window->resize(kMaximisedWidth, kMaximisedHeight);
    QCoreApplication::processEvents();
    Connection client = Connection::Open(PortOf(*window));
    client.Expect(kGreeting, "greeting");

    std::string error;
    std::atomic<bool> done{false};
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        try {
            // On a fixed schedule, so that a late line does not slow the
            // rate; each line waits for its reply, as a plug-in's does.
            LineSource source(0);
            std::string line;
            Clock::time_point next = start;
            for (std::uint64_t i = 0; i < lines; ++i) {
                std::this_thread::sleep_until(next);
                line.clear();
                source.Append(line, i);
                client.SendAll(line);
                client.Expect(kOk, "reply");
                next += std::chrono::microseconds(1'000'000 / kPacedLinesPerSecond);
            }
        } catch (const std::exception &e) {
            error = e.what();
        }
        done = true;
    });
    // The main loop runs meanwhile, drawing the rows as they come.
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (done) {
            QCoreApplication::quit();
        }
    });
    poller.start(5);
    QApplication::exec();
    poller.stop();
    sender.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    client.Close();
    CloseAndDestroy(window, errors);
    if (!error.empty()) {
        errors.push_back("paced client: " + error);
        return std::nullopt;
    }
    return wall > 0 ? std::optional<double>(cpu / wall * 100) : std::nullopt;
}

}  // namespace bench
