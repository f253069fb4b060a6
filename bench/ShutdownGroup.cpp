#include "Groups.h"

#include "LoadClient.h"

#include <csignal>
#include <string>
#include <vector>

namespace bench {

void AddShutdownRows(Driver &d)
{
    const Plan &plan = d.options.plan;
    const std::string idle = std::to_string(plan.shutdownIdle);
    const std::string senders = std::to_string(plan.shutdownSenders);
    d.rows.Add("shutdown_idle_ms", "shutdown, " + idle + " idle connections", "ms", Goal::ToolBelow, 1500).ratio =
        false;
    d.rows.Add("shutdown_senders_lines", "shutdown, " + senders + " senders: lines written", "lines").ratio = false;
    d.rows.Add("shutdown_senders_ms", "shutdown, " + senders + " non-reading senders", "ms", Goal::ToolBelow, 1500)
        .ratio = false;
}

namespace {

// Opens connections, then closes the server as a user would and times how
// long it takes to be gone; then starts it again for whatever follows. The
// baseline has no window: SIGTERM ends it at once, so its figure is the
// floor that tearing down the process and its connections costs.
void TimeClose(Driver &d,
               std::size_t side,
               const std::string &key,
               const std::function<void(std::uint16_t, std::vector<Connection> &)> &open)
{
    d.Measure(side, {key}, [&](Side &s) {
        std::vector<Connection> connections;
        open(s.server.Port(), connections);
        const Clock::time_point start = Clock::now();
        pid_t command = -1;
        // The tool closes on SIGTERM as it does when its window is closed;
        // a close command, if given, closes the window itself instead.
        if (side == kTool && !d.options.closeCommand.empty()) {
            command = StartCommand(d.options.closeCommand, s.server.Pid());
        } else {
            kill(s.server.Pid(), SIGTERM);
        }
        const std::optional<int> status = s.server.WaitForExit(kExitLimit);
        const Clock::duration took = Clock::now() - start;
        if (command > 0 && !ReapCommand(command, std::chrono::seconds(5))) {
            d.remarks.emplace_back("the close command did not end within 5 s and was killed");
        }
        connections.clear();
        if (!status) {
            s.server.Kill();
            s.server = s.start();
            throw LoadError("still running " + std::to_string(kExitLimit.count()) + " s after the close; killed");
        }
        if (side == kTool && *status != 0) {
            d.remarks.push_back(std::string("the tool ended with ") + DescribeStatus(*status) + " after " + key);
        }
        d.rows.Find(key).Record(side, std::chrono::duration<double, std::milli>(took).count());
        s.server = s.start();
    });
}

}  // namespace

void MeasureShutdown(Driver &d)
{
    const Plan &plan = d.options.plan;
    for (std::size_t side : {kBaseline, kTool}) {
        TimeClose(d, side, "shutdown_idle_ms", [&](std::uint16_t port, std::vector<Connection> &out) {
            out = OpenIdle(port, plan.shutdownIdle, plan.runLimit);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        TimeClose(d, side, "shutdown_senders_ms", [&](std::uint16_t port, std::vector<Connection> &out) {
            const StalledSenders r = OpenStalledSenders(port, plan.shutdownSenders, plan.runLimit, out);
            d.rows.Find("shutdown_senders_lines").Record(side, static_cast<double>(r.lines));
            if (r.stalled < plan.shutdownSenders) {
                d.remarks.push_back(std::string(side == kTool ? "tool" : "baseline") + ", shutdown_senders_ms: only " +
                                    std::to_string(r.stalled) + " of " + std::to_string(plan.shutdownSenders) +
                                    " senders had the server's writes blocked at the close");
            }
        });
    }
}

}  // namespace bench
