/*
 * Stderr progress lines and a timed close of the window, run through a real main loop so that the
 * close is handled as an event.
 */
#include "WindowUnderTest.h"

#include "LoadClient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdarg>
#include <cstdio>

namespace bench {

void Progress(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("window_bench: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

std::optional<double> CloseAndDestroy(std::unique_ptr<TVintrelTestMainForm> &window, std::vector<std::string> &errors)
{
    Clock::time_point start{};
    bool closed = false;
    // Fires only once exec() below is running, and the captured locals outlive it because exec()
    // blocks here.
    QTimer::singleShot(0, window.get(), [&] {
        start = Clock::now();
        closed = true;
        window->close();
    });
    // Should close() not end the loop, this does, and says so.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::quit(); });
    stuck.start(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseLimit));
    QApplication::exec();
    stuck.stop();
    window.reset();
    // The global must not keep pointing at the form just destroyed.
    VintrelTestMainForm = nullptr;
    const Clock::time_point end = Clock::now();
    // The end is taken after destruction, so a slow teardown counts towards the limit too.
    if (!closed || end - start >= kCloseLimit) {
        errors.push_back("closing the window did not end the main loop within " + std::to_string(kCloseLimit.count()) +
                         " s");
        return std::nullopt;
    }
    return Millis(end - start).count();
}

}  // namespace bench
