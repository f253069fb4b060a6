#include "WindowClose.h"

#include "WindowUnderTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace bench {

CloseResult MeasureClose(const char *what,
                         const std::function<void(std::uint16_t, std::vector<Connection> &, CloseResult &)> &setUp,
                         std::vector<std::string> &errors)
{
    Progress("closing with %s", what);
    CloseResult result;
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    const std::uint16_t port = PortOf(*window);
    std::vector<Connection> connections;
    std::string error;
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        try {
            setUp(port, connections, result);
        } catch (const std::exception &e) {
            error = e.what();
        }
        ready = true;
    });
    // The set-up is over once the worker says so, or the time is up.
    const Clock::time_point deadline = Clock::now() + kSetUpLimit + std::chrono::seconds(5);
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (ready || Clock::now() >= deadline) {
            QCoreApplication::quit();
        }
    });
    poller.start(5);
    QApplication::exec();
    poller.stop();
    if (!ready) {
        // The set-up keeps its own time limit, so it is stuck in one blocking
        // call, which the sockets' own time-outs end; the join waits for that.
        errors.push_back(std::string(what) + ": opening the clients did not end in time");
    }
    worker.join();
    if (!error.empty()) {
        errors.push_back(std::string(what) + ": " + error);
        window.reset();
        VintrelTestMainForm = nullptr;
        return result;
    }
    result.ms = CloseAndDestroy(window, errors);
    connections.clear();
    return result;
}

}  // namespace bench
