/*
 * Times how long a received line takes to become visible, with client and window in one process
 * and the main thread playing both parts. For each line it lets the window go idle, sends the
 * line, blocks until the reply is there, then runs the event loop until a PaintWatch on the list's
 * viewport has noted the paint. The first line that is not painted in time ends the run, and the
 * figures then cover the lines before it.
 */
#include "WindowLatency.h"

#include <vintrel_list/Memo.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LoadClient.h"
#include "Percentile.h"
#include "WindowUnderTest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace bench {
namespace {

constexpr int kLines = 40;
// Long enough that the view has painted nothing for many frames.
constexpr auto kIdleBetween = std::chrono::milliseconds(150);

// Notes when the viewport is painted with a given number of rows listed.
class PaintWatch : public QObject {
public:
    PaintWatch(const TMemo &memo, int rows) : memo_(memo), rows_(rows) {}
    std::optional<Clock::time_point> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the viewport handles it, so the time marks the start of
        // the paint. Paints with too few rows, or with rows still pending, do not count, and the
        // first match is kept.
        if (event->type() == QEvent::Paint && !painted && memo_.Lines().Count() >= rows_ && !memo_.RowsPending()) {
            painted = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const TMemo &memo_;
    int rows_;
};

// Runs a local event loop instead of sleeping, so the window goes on handling its events and can
// really become idle.
void Wait(Clock::duration duration)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

LatencyToPaint MeasureLatencyToPaint(const WindowOptions & /*options*/, std::vector<std::string> &errors)
{
    LatencyToPaint result;
    Progress("latency: %d single lines into an idle window", kLines);
    try {
        std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
        const TMemo &list = *window->ReceivedDataList;
        // With no screen, or a rate below 1 that would make the division useless, 60 Hz is
        // assumed: 16.7 ms a frame.
        if (const QScreen *screen = window->screen(); screen != nullptr && screen->refreshRate() >= 1) {
            result.frameMs = 1000 / screen->refreshRate();
        } else {
            result.frameMs = 1000.0 / 60;
        }
        Connection client = Connection::Open(PortOf(*window));
        client.Expect(kGreeting, "greeting");
        std::vector<double> latencies;
        for (int i = 0; i < kLines; ++i) {
            Wait(kIdleBetween);
            // Line i is the one that brings the list to i + 1 rows, so a repaint of the old rows
            // cannot be taken for it.
            PaintWatch watch(list, i + 1);
            list.viewport()->installEventFilter(&watch);
            // The reply comes from the connection's thread; the main thread
            // is idle in the meantime, as it would be in its loop.
            client.SendAll("a single line " + std::to_string(i) + "\r\n");
            client.Expect(kOk, "reply");
            const Clock::time_point replied = Clock::now();
            const Clock::time_point limit = replied + std::chrono::seconds(5);
            while (!watch.painted && Clock::now() < limit) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            list.viewport()->removeEventFilter(&watch);
            if (!watch.painted) {
                errors.push_back("latency: line " + std::to_string(i) + " was not painted within 5 s");
                break;
            }
            latencies.push_back(
                std::max(0.0, std::chrono::duration<double, std::milli>(*watch.painted - replied).count()));
        }
        // Fewer than kLines after a timeout. With no latency at all, p50Ms and maxMs stay at -1,
        // which the report shows as "-".
        result.lines = static_cast<int>(latencies.size());
        if (!latencies.empty()) {
            result.p50Ms = Percentile(latencies, 0.5);
            result.maxMs = *std::max_element(latencies.begin(), latencies.end());
        }
        CloseAndDestroy(window, errors);
    } catch (const std::exception &e) {
        errors.push_back(std::string("latency: ") + e.what());
    }
    return result;
}

}  // namespace bench
