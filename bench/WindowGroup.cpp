/*
 * Puts the window's figures into the report and fills them from two sources: a separate
 * window_bench program, whose JSON line is searched field by field, and the processor time of the
 * tool's own main thread. The Add functions have to run before the Measure functions, because the
 * latter look their rows up by key. Rows, remarks and errors are all kept in the Driver that every
 * function here is handed. A figure that can't be had ends as an entry in the errors or a note on
 * its row.
 */
#include "Groups.h"

#include "Json.h"
#include "LoadClient.h"
#include "ProcessStats.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The list's rows that only the window can tell are window_bench's; the
// baseline has no list and no window.
namespace {

// AddWindowRows walks these keys to give their rows the same ratio setting and notes, so each must
// also be added there. A new window figure needs an entry here, a row in AddWindowRows and a pair
// in the table of MeasureWindowBench. The two alloc_per_line rows are left out because
// AddAllocationRows sets their notes itself.
constexpr const char *kWindowBenchKeys[] = {"list_bad_rows",
                                            "list_replied_s",
                                            "list_shown_s",
                                            "list_rows_per_s",
                                            "list_paints_per_s",
                                            "list_max_stall_ms",
                                            "list_p99_stall_ms",
                                            "list_rss_per_row",
                                            "list_rss_per_row_trimmed",
                                            "row_memory_splits",
                                            "row_memory_numbered",
                                            "window_close_idle_ms",
                                            "window_close_senders_ms",
                                            "window_close_full_list_ms",
                                            "window_cpu_paced_pct",
                                            "window_main_sleeps_per_s",
                                            "latency_p50_ms",
                                            "latency_max_ms",
                                            "find_far_end_s",
                                            "find_count_s",
                                            "filter_s",
                                            "filter_b_per_match",
                                            "filter_fixed_kib",
                                            "find_flood_alone_stall_ms",
                                            "find_stall_ms",
                                            "filter_stall_ms"};

// "-" until window_bench gives the figure; "n/a" when it is not run.
std::string PendingNote(const Driver &d)
{
    // Either condition alone gives "n/a": no path to the program, or a plan that leaves out the
    // "window" group.
    return d.options.windowBench.empty() || !d.options.plan.Runs("window") ? "n/a" : "-";
}

// A window on a display draws once a frame and hands a steady stream to the
// list once a frame too; offscreen there are no frames to wait for. Where
// there is a display, the steady stream's figures are taken again from a
// real window on it, and replace the offscreen ones.
void MeasurePacedOnDisplay(Driver &d)
{
    const char *display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. Returning here keeps the offscreen figures that
    // MeasureWindowBench has already recorded, and adds a remark instead of an error.
    if (display == nullptr || *display == '\0') {
        d.remarks.emplace_back("window_bench: no display, so the steady stream was measured offscreen");
        return;
    }
    std::fprintf(stderr, "  window_bench: a steady stream into a window on the display\n");
    ProgramOutput run;
    try {
        // xcb is Qt's platform for X11; the main run in MeasureWindowBench names no platform. With
        // --paced-only, only the two figures read below are wanted from this run.
        run = RunProgram(d.options.windowBench, {"--json", "--paced-only"}, kWindowBenchLimit, "xcb");
    } catch (const std::exception &e) {
        d.errors.push_back(std::string("window_bench on the display: ") + e.what());
        return;
    }
    // The figures start at the last `{"` of the output, so whatever was printed before them is
    // skipped. The JSON must therefore stay flat: a nested object would move the match inside it.
    // Without a match the string stays empty, since substr at npos would throw.
    const std::size_t open = run.out.rfind("{\"");
    const std::string json = open == std::string::npos ? std::string() : run.out.substr(open);
    for (const char *key : {"window_cpu_paced_pct", "window_main_sleeps_per_s"}) {
        Row &row = d.rows.Find(key);
        // The offscreen sample is dropped only once its replacement is in hand and the program has
        // ended with status 0. Clearing both the samples and the value first keeps the two kinds
        // of measurement from being mixed in one row.
        if (const std::optional<double> value = JsonField(json, key); value && run.status == 0) {
            row.samples[kTool].clear();
            row.value[kTool].reset();
            row.Record(kTool, *value);
        } else {
            // This is reported for each key, so a run with a bad status gives two errors, even
            // when its JSON held both values. The status in the text tells that case from a field
            // that was not there.
            d.errors.push_back(std::string("window_bench on the display: no ") + key + " (" +
                               DescribeStatus(run.status) + ")");
        }
    }
}

}  // namespace

void AddAllocationRows(Driver &d)
{
    // Counted by window_bench, in its own process; the baseline has none.
    for (const char *where : {"window", "receiver"}) {
        // The key is put together from the loop's word, "alloc_per_line_" and "window" giving
        // "alloc_per_line_window", and must match the table in MeasureWindowBench. With a limit of
        // 0, a single allocation per line already misses the goal.
        Row &row = d.rows.Add(std::string("alloc_per_line_") + where,
                              std::string("allocations per line, connection thread, ") + where,
                              "allocs",
                              Goal::ToolAtMost,
                              0);
        // The baseline has no figure here, so there is nothing to divide by.
        row.ratio = false;
        row.note[kBaseline] = "-";
        row.note[kTool] = PendingNote(d);
    }
}

// What only the window itself can tell (when a row is shown, how late its
// main loop gets) and its close as the user waits for it: measured by
// window_bench with the window in its own process, not the tool's.
void AddWindowRows(Driver &d)
{
    // The titles are built from the same plan fields that MeasureWindowBench passes on as
    // arguments, so they state the sizes really run. Change one and the other must follow.
    const Plan &plan = d.options.plan;
    const std::string idle = std::to_string(plan.shutdownIdle);
    const std::string senders = std::to_string(plan.shutdownSenders);
    const std::string lines = std::to_string(plan.listLines);
    const std::string clients = std::to_string(plan.listClients);
    d.rows.Add(
        "list_bad_rows", "list (" + lines + " lines/" + clients + " clients): bad rows", "rows", Goal::ToolAtMost, 0);
    // No goal is given for this row or the next: they are there to be read beside the rate below,
    // which has one.
    d.rows.Add("list_replied_s", "list: time until every line has its reply", "s");
    d.rows.Add("list_shown_s", "list: time until every row is shown", "s");
    d.rows.Add(
        "list_rows_per_s", "list: rows shown per second, median of the floods", "rows/s", Goal::ToolAtLeast, 1.5e6);
    // The screens the tool runs on refresh at 60 Hz, and so does Qt's
    // offscreen platform, where window_bench runs.
    d.rows.Add("list_paints_per_s", "list: repaints per second during the flood", "1/s", Goal::ToolAtMost, 60);
    d.rows.Add(
        "list_max_stall_ms", "list: longest main-loop stall (10 ms timer), every flood", "ms", Goal::ToolAtMost, 33);
    d.rows.Add("list_p99_stall_ms", "list: main-loop stall p99, last flood", "ms");
    d.rows.Add("list_rss_per_row", "list: RSS per row", "B");
    d.rows.Add("list_rss_per_row_trimmed", "list: RSS per row, allocator trimmed", "B");
    // Text, index and details of a row together, beyond the empty window.
    const std::string memoryRows = std::to_string(plan.memoryRows);
    d.rows.Add("row_memory_splits", "list: RSS per row, " + memoryRows + " splits (71 B)", "B", Goal::ToolAtMost, 24);
    d.rows.Add("row_memory_numbered", "list: RSS per row, " + memoryRows + " lines of 40 B", "B", Goal::ToolAtMost, 40);
    d.rows.Add("window_close_idle_ms", "close in-process, " + idle + " idle connections", "ms", Goal::ToolBelow, 1500);
    d.rows.Add("window_close_senders_ms",
               "close in-process, " + senders + " non-reading senders",
               "ms",
               Goal::ToolBelow,
               1500);
    d.rows.Add("window_close_full_list_ms", "close in-process, " + lines + " rows listed", "ms");
    // Unlike the sizes above, the 200 lines/s, the window size and the 10000 rows are plain text
    // here and in the next row. They don't follow the plan and have to be kept in step with
    // window_bench by hand.
    d.rows.Add("window_cpu_paced_pct",
               "whole process CPU, 200 lines/s, maximised window (1280x1024), 10000 rows",
               "%",
               Goal::ToolAtMost,
               5);
    d.rows.Add("window_main_sleeps_per_s",
               "main-thread sleeps a second, 200 lines/s, maximised window, 10000 rows",
               "1/s",
               Goal::ToolAtMost,
               250);
    // One frame at 60 Hz, and 5 ms for the loop's turn.
    d.rows.Add("latency_p50_ms", "a single line, reply to painted, idle window, p50", "ms");
    // The limit is worked out from the frame: 1000 / 60 is 16.7 ms, and 5 ms more makes 21.7.
    d.rows.Add("latency_max_ms", "a single line, reply to painted, idle window, max", "ms", Goal::ToolAtMost, 21.7);
    const std::string big = std::to_string(plan.findRows);
    d.rows.Add("find_far_end_s", "find: first match at the far end of " + big + " rows", "s", Goal::ToolAtMost, 0.3);
    d.rows.Add("find_count_s", "find: the full count over " + big + " rows", "s", Goal::ToolAtMost, 0.5);
    d.rows.Add("filter_s", "filter: " + big + " rows to a filtered view", "s", Goal::ToolAtMost, 1);
    // This and the next row split the index's memory in two. A million matching rows may take
    // 4,000,000 bytes under this goal, and what the index holds beyond that is shown as the fixed
    // part, without a limit.
    d.rows.Add("filter_b_per_match", "filter: memory per matching row, beyond its ends", "B", Goal::ToolAtMost, 4);
    d.rows.Add("filter_fixed_kib", "filter: memory beyond 4 B a matching row", "KiB");
    // The flood by itself is the measure for the two rows after it: a long stall there says little
    // about the find or the filter if this one is as long.
    d.rows.Add("find_flood_alone_stall_ms", "find: longest main-loop stall, flood alone", "ms");
    d.rows.Add("find_stall_ms", "find: longest main-loop stall, flood and a find", "ms", Goal::ToolAtMost, 33);
    d.rows.Add("filter_stall_ms", "filter: longest main-loop stall, flood and a filter", "ms", Goal::ToolAtMost, 33);
    // This comes after all the rows are added, since it finds them by key.
    for (const char *key : kWindowBenchKeys) {
        Row &row = d.rows.Find(key);
        row.ratio = false;
        row.note[kBaseline] = "-";
        row.note[kTool] = PendingNote(d);
    }
}

// This figure is taken from the running tool by MeasureMainThreadCpu and not by window_bench. Its
// key is therefore not in kWindowBenchKeys, and the tool's note is left alone even when
// window_bench is not run.
void AddMainThreadCpuRow(Driver &d)
{
    Row &row = d.rows.Add(
        "list_main_cpu_per_row_us", "list: main-thread CPU per row, from outside", "us", Goal::ToolAtMost, 1);
    row.ratio = false;
    row.note[kBaseline] = "-";
}

// Runs window_bench once both servers are quiet, since it needs both
// processors to itself, and takes its figures from its JSON line.
void MeasureWindowBench(Driver &d)
{
    const Plan &plan = d.options.plan;
    for (auto &side : d.sides) {
        // A side may be absent or its server stopped, and neither is waited for. One that stays
        // busy past the limit only earns a remark: window_bench is run all the same, and the
        // remark warns that its figures may have suffered. The text prints the count as seconds,
        // so kQuietLimit has to be in seconds.
        if (side && side->server.Running() && !WaitForQuiet(side->server.Pid(), kQuietLimit)) {
            d.remarks.push_back(std::string(side->name) + " was still busy " + std::to_string(kQuietLimit.count()) +
                                " s before window_bench");
        }
    }
    std::fprintf(stderr, "  window_bench: list and close\n");
    const std::vector<std::string> args{"--json",
                                        "--lines",
                                        std::to_string(plan.listLines),
                                        "--clients",
                                        std::to_string(plan.listClients),
                                        "--idle",
                                        std::to_string(plan.shutdownIdle),
                                        "--senders",
                                        std::to_string(plan.shutdownSenders),
                                        "--big-list",
                                        std::to_string(plan.findRows),
                                        "--memory-rows",
                                        std::to_string(plan.memoryRows)};
    ProgramOutput run;
    try {
        run = RunProgram(d.options.windowBench, args, kWindowBenchLimit);
    } catch (const std::exception &e) {
        // Leaving here also skips the run on the display at the end of this function.
        d.errors.push_back(std::string("window_bench: ") + e.what());
        return;
    }
    const std::size_t open = run.out.rfind("{\"");
    const std::string json = open == std::string::npos ? std::string() : run.out.substr(open);
    // Only a run without any JSON is given up. One that printed figures and then ended with a bad
    // status still has them recorded below, unlike the run on the display, which needs status 0.
    if (json.empty()) {
        d.errors.push_back("window_bench ended with " + DescribeStatus(run.status) + " and no figures");
        return;
    }
    // The row's key comes first, then the field's name in the JSON. They often agree but not
    // always: list_max_stall_ms is read from list_max_late_ms, and row_memory_splits from
    // memory_splits_b_per_row. A slip on either side compiles and shows only when run.
    const std::pair<const char *, const char *> fields[] = {
        {"list_bad_rows", "list_bad_rows"},
        {"list_replied_s", "list_replied_s"},
        {"list_shown_s", "list_shown_s"},
        {"list_rows_per_s", "list_rows_per_s"},
        {"list_paints_per_s", "list_paints_per_s"},
        {"list_max_stall_ms", "list_max_late_ms"},
        {"list_p99_stall_ms", "list_p99_late_ms"},
        {"list_rss_per_row", "list_rss_per_row_b"},
        {"list_rss_per_row_trimmed", "list_rss_per_row_trimmed_b"},
        {"row_memory_splits", "memory_splits_b_per_row"},
        {"row_memory_numbered", "memory_numbered_b_per_row"},
        {"window_close_idle_ms", "close_idle_ms"},
        {"window_close_senders_ms", "close_senders_ms"},
        {"window_close_full_list_ms", "close_full_list_ms"},
        {"alloc_per_line_window", "alloc_per_line_window"},
        {"alloc_per_line_receiver", "alloc_per_line_receiver"},
        {"window_cpu_paced_pct", "window_cpu_paced_pct"},
        {"window_main_sleeps_per_s", "window_main_sleeps_per_s"},
        {"latency_p50_ms", "latency_p50_ms"},
        {"latency_max_ms", "latency_max_ms"},
        {"find_far_end_s", "find_far_end_s"},
        {"find_count_s", "find_count_s"},
        {"filter_s", "filter_s"},
        {"filter_b_per_match", "filter_b_per_match"},
        {"filter_fixed_kib", "filter_fixed_kib"},
        {"find_flood_alone_stall_ms", "find_flood_alone_stall_ms"},
        {"find_stall_ms", "find_stall_ms"},
        {"filter_stall_ms", "filter_stall_ms"},
    };
    // Each field is looked up by itself, so a missing one marks its own row "error" and the others
    // still get their values.
    for (const auto &[key, field] : fields) {
        if (const std::optional<double> value = JsonField(json, field)) {
            d.rows.Find(key).Record(kTool, *value);
        } else {
            d.rows.Find(key).note[kTool] = "error";
        }
    }
    const std::optional<double> at = JsonField(json, "list_max_late_at_s");
    const std::optional<double> rows = JsonField(json, "list_max_late_rows");
    const std::optional<double> pending = JsonField(json, "list_max_late_pending");
    // The three fields describe one moment, so the remark is made only when all of them are there.
    if (at && rows && pending) {
        d.remarks.push_back("window_bench: the longest main-loop stall came " + Format(*at) +
                            " s into the flood, with " + Format(*rows) + " rows shown and " + Format(*pending) +
                            " insertions pending");
    }
    const std::optional<double> stalled = JsonField(json, "close_senders_stalled");
    // The close with non-reading senders tests what it should only if their writes were really
    // blocked. With 8 planned and 6 stalled there is a remark; with all 8, or without the field,
    // there is none.
    if (stalled && *stalled < static_cast<double>(plan.shutdownSenders)) {
        d.remarks.push_back("window_bench: only " + Format(*stalled) + " of " + std::to_string(plan.shutdownSenders) +
                            " senders had the window's writes blocked at the close");
    }
    // Its errors are its correctness failures: wrong rows, wrong replies, a
    // close that did not end. They come as the JSON line's last member.
    if (run.status != 0) {
        // Being the last member, the errors can be cut out from their name to the end of the
        // string. If the name is not found, the status stands alone.
        const std::size_t errors = json.find("\"errors\":");
        d.errors.push_back("window_bench ended with " + DescribeStatus(run.status) +
                           (errors == std::string::npos ? std::string() : ": " + json.substr(errors)));
    }
    // This has to come after the loop that records the offscreen figures, because it replaces two
    // of them. Done earlier, the offscreen samples would be added to those from the display.
    MeasurePacedOnDisplay(d);
}

// What the tool's main thread spends on a row, read from outside as the
// processor time /proc gives for that thread, over a pipelined flood from
// 16 clients and until the tool is quiet again: every insertion, redraw and
// wake-up the flood caused is in it.
void MeasureMainThreadCpu(Driver &d)
{
    const Plan &plan = d.options.plan;
    d.Measure(kTool, {"list_main_cpu_per_row_us"}, [&](Side &s) {
        const pid_t pid = s.server.Pid();
        // On Linux the main thread's id equals the process id, hence the same number twice.
        const long before = ThreadCpuTicks(pid, pid);
        const ThroughputResult r = RunPipelined(s.server.Port(), 16, plan.warmUp, plan.measure, plan.runLimit);
        // Rows may still be waiting to be inserted and drawn when the last line is sent, so the
        // second reading waits for quiet. If quiet never comes, the figure is recorded anyway and
        // the remark says that some of the work may be missing from it.
        if (!WaitForQuiet(pid, kQuietLimit)) {
            d.remarks.push_back("the tool was still busy " + std::to_string(kQuietLimit.count()) +
                                " s after the flood for the main thread's time per row");
        }
        const long after = ThreadCpuTicks(pid, pid);
        // A negative count means that a reading failed, and no lines sent would mean a division by
        // zero below.
        if (before < 0 || after < 0 || r.linesSent == 0) {
            throw LoadError("no processor time for the tool's main thread");
        }
        // The counts are in clock ticks. At 100 ticks a second, 150 ticks are 1.5 s; over
        // 2,000,000 lines that makes 0.75 us a row, within the limit of 1.
        const double seconds = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        d.rows.Find("list_main_cpu_per_row_us").Record(kTool, seconds * 1e6 / static_cast<double>(r.linesSent));
    });
}

}  // namespace bench
