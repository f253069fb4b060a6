/*
 * Turns one filled Report into text, either a four-column table with verdicts for a reader or a
 * single JSON line for a program. In the table, a figure goes through Figure or Fixed to become a
 * string, and PrintLine sets it beside its target and a PASS, a FAIL or a blank. The JSON carries
 * the figures without targets or verdicts, in fragments that PrintJson joins into one object.
 * Nothing is measured here and the Report is only read, so a FAIL is shown but neither returned
 * nor added to the errors. A missing figure comes in two forms, an empty optional or a negative
 * number, and each formatter knows one of them.
 */
#include "WindowReport.h"

#include "Json.h"
#include "Table.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace bench {

namespace {

// A flood may delay the main loop by two frames at 60 Hz at most, in every
// run, and the list shows rows far faster than any plug-in sends them.
constexpr double kMaxLateMs = 33;
constexpr double kMinRowsPerSecond = 1'500'000;
// At a steady stream, a frame's work wakes the main thread about once.
constexpr double kMaxPacedSleepsPerSecond = 250;
// The limits are compared as numbers, but most target texts in the table are separate literals,
// such as "<= 5" or "< 1500". A changed limit needs its text changed as well, or the table shows
// one target and judges by another.
constexpr double kMaxCloseMs = 1500;
constexpr double kMaxPacedCpuPercent = 5;
// In microseconds a row: 0.3 us is 0.3 s of main-thread CPU for a million rows.
constexpr double kMaxDetailsCpuPerRowUs = 0.3;
constexpr double kMaxDetailsRssPerRowBytes = 64;
// A row of a night-long run, text, index and details together, in a quarter
// of what its text alone would take plain; the flood's lines, alike and
// short, in 40 B.
constexpr double kMaxSplitsRssPerRowBytes = 24;
constexpr double kMaxNumberedRssPerRowBytes = 40;
// Recording details costs the pipelined flood nothing beyond what a shared
// machine's noise leaves.
constexpr double kMinDetailsThroughputShare = 0.9;
constexpr double kMaxFindFarEndSeconds = 0.3;
constexpr double kMaxFindCountSeconds = 0.5;
constexpr double kMaxFilterSeconds = 1;
// Shared by five rows in PrintFind: the find, the filter, the pattern count and both backreference
// stalls. Changing it moves all five verdicts.
constexpr double kMaxFindStallMs = 33;
constexpr double kMaxLongNeedleStallMs = 50;
constexpr double kMaxFilterBytesPerMatch = 4;
constexpr double kMaxPatternCountSeconds = 3;
constexpr double kMaxHideBytesPerShownRow = 4;
constexpr double kMaxHighlightsPaintMs = 1;

// One entry for each cell that PrintLine and the table's heading pass, in the order label, value,
// target, verdict.
const std::vector<Column> kColumns{{48, true}, {14, false}, {10, false}, {0, true}};

// The verdict has three states: true prints PASS, false prints FAIL, and nullopt leaves the cell
// blank, for a figure without a target or one that could not be judged.
void PrintLine(const char *label, const std::string &value, const char *target, std::optional<bool> pass)
{
    PrintColumns(kColumns, {label, value, target, pass ? (*pass ? "PASS" : "FAIL") : ""});
}

// Writes a value with its unit, or "-" for an empty optional. From 100 up the decimals are
// dropped: 12.34 gives "12.3 ms" and 1234567.8 gives "1234568 rows/s". The test is on the
// unrounded value, so 99.96 still prints as "100.0". A plain double converts to a filled optional,
// so a negative one prints as a number here, unlike in Fixed.
std::string Figure(std::optional<double> value, const char *unit)
{
    if (!value) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, *value >= 100 ? "%.0f %s" : "%.1f %s", *value, unit);
    return text;
}

// For figures that use a negative number, such as the -1 defaults in RowMemory, to say that
// nothing was measured. The format must take exactly one double and carries the unit itself, so a
// percent sign in it has to be doubled; in Figure the unit is an argument and needs no doubling.
std::string Fixed(double value, const char *format)
{
    if (value < 0) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void PrintDetails(const DetailsResult &d)
{
    PrintLine("details: main-thread CPU per row, without", Fixed(d.cpuPerRowUsWithout, "%.3f us"), "", std::nullopt);
    // The check for zero or more matters: a missing figure of -1 would otherwise meet "<= 0.3" and
    // pass. As written it shows "-" and FAIL.
    PrintLine("details: main-thread CPU per row, recorded",
              Fixed(d.cpuPerRowUsWith, "%.3f us"),
              "<= 0.3",
              d.cpuPerRowUsWith >= 0 && d.cpuPerRowUsWith <= kMaxDetailsCpuPerRowUs);
    PrintLine("details: resident memory per 40-byte row",
              Fixed(d.rssPerRowBytesWith, "%.1f B"),
              "<= 64",
              d.rssPerRowBytesWith >= 0 && d.rssPerRowBytesWith <= kMaxDetailsRssPerRowBytes);
    PrintLine("details: pipelined, hand-off without details",
              Fixed(d.linesPerSecondWithout, "%.0f lines/s"),
              "",
              std::nullopt);
    PrintLine("details: pipelined, details recorded", Fixed(d.linesPerSecondWith, "%.0f lines/s"), "", std::nullopt);
    // The rate with details over the rate without: 950000 against 1000000 gives 0.95, shown as "95
    // %", a PASS. Without a positive base the share is 0, which avoids the division and fails. The
    // verdict uses the unrounded share, so 0.896 shows as "90 %" and still fails.
    const double share = d.linesPerSecondWithout > 0 ? d.linesPerSecondWith / d.linesPerSecondWithout : 0;
    PrintLine("details: pipelined, recorded against without",
              Fixed(share * 100, "%.0f %%"),
              ">= 90 %",
              share >= kMinDetailsThroughputShare);
}

void PrintMemory(const RowMemoryResult &m)
{
    // Prints two lines for one kind of row. Only the first, taken before the allocator is trimmed,
    // is held to the target; a figure that was not measured fails it.
    const auto print = [](const char *what, const RowMemory &row, double most) {
        char label[96];
        // The cast fits the argument to %llu, since std::uint64_t is unsigned long on some
        // platforms and unsigned long long on others.
        std::snprintf(label,
                      sizeof label,
                      "row memory: %llu %s of %.1f B, a row",
                      static_cast<unsigned long long>(row.rows),
                      what,
                      row.textBytesPerRow);
        char target[16];
        // Built from the limit itself, so this text follows the constant: 24 gives "<= 24". A
        // limit with a fraction would be shown rounded.
        std::snprintf(target, sizeof target, "<= %.0f", most);
        PrintLine(label, Fixed(row.bytesPerRow, "%.1f B"), target, row.bytesPerRow >= 0 && row.bytesPerRow <= most);
        PrintLine("row memory: the same, allocator trimmed", Fixed(row.trimmedBytesPerRow, "%.1f B"), "", std::nullopt);
    };
    print("splits", m.splits, kMaxSplitsRssPerRowBytes);
    print("lines", m.numbered, kMaxNumberedRssPerRowBytes);
}

// Like the other Json helpers that return a string here, this gives a fragment that begins with a
// comma, so it can only follow a member already in the object. The row count is taken from the
// splits alone, as both kinds are measured with the same number of lines.
std::string MemoryJson(const RowMemoryResult &m)
{
    return ",\"memory_rows\":" + std::to_string(m.splits.rows) +
           ",\"memory_splits_text_b\":" + JsonNumber(m.splits.textBytesPerRow) +
           ",\"memory_splits_b_per_row\":" + JsonNumber(m.splits.bytesPerRow) +
           ",\"memory_splits_trimmed_b_per_row\":" + JsonNumber(m.splits.trimmedBytesPerRow) +
           ",\"memory_numbered_b_per_row\":" + JsonNumber(m.numbered.bytesPerRow) +
           ",\"memory_numbered_trimmed_b_per_row\":" + JsonNumber(m.numbered.trimmedBytesPerRow);
}

// The target follows the display instead of being fixed: a frame of 16.7 ms gives "<= 21.7". Only
// the maximum is judged; the median is there for comparison.
void PrintLatency(const LatencyToPaint &l)
{
    // A row shows with the frame after its line, give or take the loop's
    // turn.
    const double most = l.frameMs + 5;
    char target[32];
    std::snprintf(target, sizeof target, "<= %.1f", most);
    PrintLine("latency: a single line, reply to painted, p50", Fixed(l.p50Ms, "%.1f ms"), "", std::nullopt);
    // A negative maximum leaves the verdict blank, where PrintDetails and PrintMemory would print
    // FAIL for a missing figure.
    PrintLine("latency: a single line, reply to painted, max",
              Fixed(l.maxMs, "%.1f ms"),
              target,
              l.maxMs >= 0 ? std::optional<bool>(l.maxMs <= most) : std::nullopt);
}

void PrintFind(const FindResult &f)
{
    // One line of the table as data. The target text and the limit are given separately and must
    // agree. As 0 in the limit means that there is no verdict, a target of exactly zero cannot be
    // expressed this way.
    struct FindFigure {
        const char *label;
        double value;
        const char *format;
        const char *target;
        double most;  // 0: no target
    };
    // The entries print in this order. The cost of the highlights is a difference of two paints:
    // 2.4 ms with six and 1.9 ms with none gives 0.5 ms. Noise can make the plain paint the slower
    // one, so the difference is held at 0, because Fixed would take a negative result for a
    // missing figure. If either paint was not measured, the -1 says so on purpose.
    const FindFigure figures[] = {
        {"find: first match at the far end", f.firstAtFarEndSeconds, "%.3f s", "<= 0.3", kMaxFindFarEndSeconds},
        {"find: the full count", f.fullCountSeconds, "%.3f s", "<= 0.5", kMaxFindCountSeconds},
        {"filter: to a filtered view", f.filterSeconds, "%.3f s", "<= 1", kMaxFilterSeconds},
        {"filter: memory per matching row, beyond its ends",
         f.filterBytesPerMatch,
         "%.3f B",
         "<= 4",
         kMaxFilterBytesPerMatch},
        {"filter: memory beyond 4 B a matching row", f.filterFixedKiB, "%.1f KiB", "", 0},
        {"find: longest stall, flood alone", f.floodAloneStallMs, "%.1f ms", "", 0},
        {"find: longest stall, flood and a find", f.findStallMs, "%.1f ms", "<= 33", kMaxFindStallMs},
        {"find: longest stall, flood and a filter", f.filterStallMs, "%.1f ms", "<= 33", kMaxFindStallMs},
        {"find: longest stall, long needles in long rows",
         f.longNeedleStallMs,
         "%.1f ms",
         "<= 50",
         kMaxLongNeedleStallMs},
        {"pattern: the full count of ERROR|#3\\b", f.patternCountSeconds, "%.3f s", "<= 3", kMaxPatternCountSeconds},
        {"pattern: longest stall, flood and the count", f.patternStallMs, "%.1f ms", "<= 33", kMaxFindStallMs},
        {"pattern: longest stall, a backreference typed in long rows",
         f.backreferencePasteMs,
         "%.1f ms",
         "<= 33",
         kMaxFindStallMs},
        {"pattern: longest stall, the backreference and a flood of long rows",
         f.backreferenceStallMs,
         "%.1f ms",
         "<= 33",
         kMaxFindStallMs},
        {"pattern: stalls over 50 ms, the backreference and the flood",
         static_cast<double>(f.backreferenceLongStalls),
         "%.0f",
         "",
         0},
        {"hide matching rows: memory per row shown",
         f.hideBytesPerShownRow,
         "%.3f B",
         "<= 4",
         kMaxHideBytesPerShownRow},
        {"paint 1280x1024, no highlights", f.paintPlainMs, "%.3f ms", "", 0},
        {"paint 1280x1024, six highlights", f.paintSixHighlightsMs, "%.3f ms", "", 0},
        {"paint 1280x1024, six highlights over none",
         f.paintSixHighlightsMs >= 0 && f.paintPlainMs >= 0 ? std::max(0.0, f.paintSixHighlightsMs - f.paintPlainMs)
                                                            : -1,
         "%.3f ms",
         "<= 1",
         kMaxHighlightsPaintMs},
    };
    // With a limit, a negative value shows "-" and FAIL, and a find stall of 40 ms shows "40.0 ms"
    // and FAIL against 33. Without a limit the verdict stays blank whatever the value.
    for (const FindFigure &figure : figures) {
        PrintLine(
            figure.label,
            Fixed(figure.value, figure.format),
            figure.target,
            figure.most > 0 ? std::optional<bool>(figure.value >= 0 && figure.value <= figure.most) : std::nullopt);
    }
}

// Writes both paint times but not their difference, which only the table works out. The keys are
// what a reader looks figures up by, so renaming one breaks that reader even though the table
// stays the same.
std::string FindJson(const FindResult &f)
{
    return ",\"find_rows\":" + std::to_string(f.rows) + ",\"find_far_end_s\":" + JsonNumber(f.firstAtFarEndSeconds) +
           ",\"find_count_s\":" + JsonNumber(f.fullCountSeconds) + ",\"filter_s\":" + JsonNumber(f.filterSeconds) +
           ",\"filter_b_per_match\":" + JsonNumber(f.filterBytesPerMatch) +
           ",\"filter_fixed_kib\":" + JsonNumber(f.filterFixedKiB) +
           ",\"find_flood_alone_stall_ms\":" + JsonNumber(f.floodAloneStallMs) +
           ",\"find_stall_ms\":" + JsonNumber(f.findStallMs) + ",\"filter_stall_ms\":" + JsonNumber(f.filterStallMs) +
           ",\"long_needle_stall_ms\":" + JsonNumber(f.longNeedleStallMs) +
           ",\"pattern_count_s\":" + JsonNumber(f.patternCountSeconds) +
           ",\"pattern_stall_ms\":" + JsonNumber(f.patternStallMs) +
           ",\"backreference_paste_ms\":" + JsonNumber(f.backreferencePasteMs) +
           ",\"backreference_stall_ms\":" + JsonNumber(f.backreferenceStallMs) +
           ",\"backreference_long_stalls\":" + std::to_string(f.backreferenceLongStalls) +
           ",\"hide_b_per_shown_row\":" + JsonNumber(f.hideBytesPerShownRow) +
           ",\"paint_plain_ms\":" + JsonNumber(f.paintPlainMs) +
           ",\"paint_six_highlights_ms\":" + JsonNumber(f.paintSixHighlightsMs);
}

// The keys without a "without" in them are the figures with details recorded. The share shown in
// the table is not written, but follows from the two rates.
std::string DetailsJson(const DetailsResult &d)
{
    return ",\"details_rows\":" + std::to_string(d.rows) +
           ",\"details_cpu_per_row_us_without\":" + JsonNumber(d.cpuPerRowUsWithout) +
           ",\"details_cpu_per_row_us\":" + JsonNumber(d.cpuPerRowUsWith) +
           ",\"details_rss_per_row_b\":" + JsonNumber(d.rssPerRowBytesWith) +
           ",\"details_pipelined_connections\":" + std::to_string(d.connections) +
           ",\"details_pipelined_without_lines_per_s\":" + JsonNumber(d.linesPerSecondWithout) +
           ",\"details_pipelined_lines_per_s\":" + JsonNumber(d.linesPerSecondWith);
}

void PrintAllocations(const AllocationResult &a)
{
    // Four decimals rather than Figure's one, because a few allocations spread over many lines
    // would vanish: 20 in 100000 lines is 0.0002, which Figure would show as "0.0".
    const auto figure = [](std::optional<double> value) -> std::string {
        if (!value) {
            return "-";
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", *value);
        return text;
    };
    // The target is exactly zero and the test is on the unrounded value, so one allocation in
    // 100000 lines prints as "0.0000" and still fails. An empty optional gives "-" and no verdict.
    PrintLine("allocations per line, connection thread, window",
              figure(a.window),
              "0",
              a.window ? std::optional<bool>(*a.window == 0) : std::nullopt);
    PrintLine("allocations per line, connection thread, receiver",
              figure(a.receiver),
              "0",
              a.receiver ? std::optional<bool>(*a.receiver == 0) : std::nullopt);
}

std::string AllocationJson(const AllocationResult &a)
{
    return ",\"alloc_lines\":" + std::to_string(a.lines) + ",\"alloc_per_line_window\":" + JsonNumber(a.window) +
           ",\"alloc_per_line_receiver\":" + JsonNumber(a.receiver);
}

// Lists every flood's worst lateness in the order the floods ran, with the unit once at the end:
// 12.4 and 30.6 give "12 31 ms". No runs give "-".
std::string EachRun(const std::vector<FloodRun> &runs)
{
    std::string text;
    for (const FloodRun &run : runs) {
        text += (text.empty() ? "" : " ") + Fixed(run.maxLateMs, "%.0f");
    }
    return text.empty() ? "-" : text + " ms";
}

// Used by the full table and by the paced-only one, so a line added here appears in both.
void PrintPaced(const Report &r)
{
    char label[96];
    std::snprintf(label,
                  sizeof label,
                  "whole process CPU, %d lines/s, maximised (%dx%d), %d rows",
                  kPacedLinesPerSecond,
                  kMaximisedWidth,
                  kMaximisedHeight,
                  kSteadyRows);
    const PacedResult &paced = r.paced;
    // The optional is tested before it is read, so a figure that could not be taken shows "-" with
    // a blank verdict and not a FAIL.
    PrintLine(label,
              Figure(paced.cpuPercent, "%"),
              "<= 5",
              paced.cpuPercent ? std::optional<bool>(*paced.cpuPercent <= kMaxPacedCpuPercent) : std::nullopt);
    PrintLine("main-thread sleeps a second, the same",
              Figure(paced.mainSleepsPerSecond, "1/s"),
              "<= 250",
              paced.mainSleepsPerSecond ? std::optional<bool>(*paced.mainSleepsPerSecond <= kMaxPacedSleepsPerSecond)
                                        : std::nullopt);
    // For comparison with the window that already holds rows: no targets, and PrintJson leaves
    // these two figures out.
    PrintLine("the same CPU, from an empty window", Figure(r.pacedEmpty.cpuPercent, "%"), "", std::nullopt);
    PrintLine(
        "the same sleeps, from an empty window", Figure(r.pacedEmpty.mainSleepsPerSecond, "1/s"), "", std::nullopt);
}

void PrintRest(const Report &r)
{
    const ListFloodResult &f = r.flood;
    const WindowOptions &o = r.options;
    // One buffer serves all the labels below, so each snprintf has to stay directly ahead of the
    // line that shows its text.
    char label[96];
    const ListAloneResult &a = r.listAlone;
    std::snprintf(
        label, sizeof label, "list alone: %llu rows of 40 B inserted", static_cast<unsigned long long>(a.rows));
    PrintLine(label, Figure(a.RowsPerSecond(), "rows/s"), ">= 1000000", a.RowsPerSecond() >= 1e6);
    PrintLine("list alone: main-thread CPU per row", Figure(a.CpuPerRowUs(), "us"), "<= 1", a.CpuPerRowUs() <= 1);
    PrintLine(
        "list alone: resident memory per 40-byte row", Figure(a.rssPerRowBytes, "B"), "<= 64", a.rssPerRowBytes <= 64);
    // The target is the row's own 16384 bytes and 512 more for everything else kept with it.
    PrintLine("list alone: resident memory per 16384-byte row",
              Figure(a.rssPerLongRowBytes, "B"),
              "<= 16896",
              a.rssPerLongRowBytes <= 16896);
    std::snprintf(
        label, sizeof label, "list alone: Select All and Copy, %llu rows", static_cast<unsigned long long>(a.rows));
    PrintLine(label, Figure(a.selectCopySeconds, "s"), "<= 0.5", a.selectCopySeconds <= 0.5);
    std::snprintf(
        label, sizeof label, "list alone: resident memory, %llu rows", static_cast<unsigned long long>(a.bigRows));
    PrintLine(label, Figure(a.bigRssMiB, "MiB"), "<= 1024", a.bigRssMiB <= 1024);
    PrintLine("list alone: a paint after a jump to the middle, median",
              Figure(a.paintMiddleMs, "ms"),
              "<= 5",
              a.paintMiddleMs <= 5);
    std::snprintf(label, sizeof label, "list alone: Clear, %llu rows", static_cast<unsigned long long>(a.bigRows));
    PrintLine(label, Figure(a.clearBigMs, "ms"), "<= 100", a.clearBigMs <= 100);
    // With the flag off, the time is shown without a target or verdict. The limit is strict, so
    // exactly 1500 ms fails, and a close without a time gets "-" and a blank.
    const auto close = [](const char *text, const CloseResult &c, bool target) {
        PrintLine(text,
                  Figure(c.ms, "ms"),
                  target ? "< 1500" : "",
                  target && c.ms ? std::optional<bool>(*c.ms < kMaxCloseMs) : std::nullopt);
    };
    std::snprintf(label, sizeof label, "close: %zu idle connections", o.idleConnections);
    close(label, r.closeIdle, true);
    std::snprintf(label, sizeof label, "close: %zu senders that never read", o.senders);
    close(label, r.closeSenders, true);
    // The row count comes from the last flood, since it is that flood's full window that is closed
    // here.
    std::snprintf(label,
                  sizeof label,
                  "close: %llu rows in the list, no connection",
                  static_cast<unsigned long long>(f.rowsShown));
    close(label, r.closeFullList, false);
    PrintAllocations(r.allocations);
    PrintPaced(r);
    PrintDetails(r.details);
    PrintMemory(r.memory);
    PrintLatency(r.latency);
    PrintFind(r.find);
    // Shows how far the senders' close met the case it is meant for: if 0 of them were blocked,
    // the time above was taken without any blocked writes.
    std::printf("senders: %llu lines written, %zu of %zu with the window's writes blocked at the close\n",
                static_cast<unsigned long long>(r.closeSenders.linesSent),
                r.closeSenders.stalled,
                o.senders);
}

// The heading's "latest" means the most late, not the most recent. Only the last flood's stalls
// are kept in the report, so an earlier flood's worst one appears in the lateness line alone.
void PrintTimer(const ListFloodResult &f)
{
    std::printf("timer: %zu ticks over the last flood; the latest:\n", f.timerTicks);
    for (const Stall &stall : f.worst) {
        std::printf("  %.1f ms late, %.2f s into the flood, %d rows shown, %zu insertions pending\n",
                    stall.lateMs,
                    stall.atSeconds,
                    stall.rows,
                    stall.pending);
    }
}

}  // namespace

// Gives 0 when there were no floods, which looks like a perfect run; a caller that judges it has
// to check for an empty list first, as PrintTable does.
double Report::WorstFloodStallMs() const
{
    double worst = 0;
    for (const FloodRun &run : floodRuns) {
        worst = std::max(worst, run.maxLateMs);
    }
    return worst;
}

// Sorts a copy, so floodRuns keeps the running order that EachRun prints. For an even count it
// takes the upper of the two middle values: 1, 2, 3 and 4 give index 2, which is 3. The empty case
// returns early because there would be no element to index.
double Report::MedianRowsPerSecond() const
{
    std::vector<double> rates;
    for (const FloodRun &run : floodRuns) {
        rates.push_back(run.rowsPerSecond);
    }
    if (rates.empty()) {
        return 0;
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

// The modes are tried in order: paced-only wins over memory-only, and both return before any line
// about the list. Flood-only comes last and drops just PrintRest, so the timer's stalls and the
// errors are still printed.
void PrintTable(const Report &r)
{
    const ListFloodResult &f = r.flood;
    const WindowOptions &o = r.options;
    // The temporary byte array lives until the end of this statement, so its pointer is valid for
    // printf but must not be kept in a variable. The standard lets the core count be 0 when it is
    // not known.
    std::printf("\nwindow_bench: the window in this process, Qt platform %s, %u cores\n",
                QGuiApplication::platformName().toUtf8().constData(),
                std::thread::hardware_concurrency());
    PrintColumns(kColumns, {"measurement", "value", "target", "verdict"});
    if (o.pacedOnly) {
        PrintPaced(r);
        return;
    }
    if (o.memoryOnly) {
        PrintMemory(r.memory);
        for (const std::string &error : r.errors) {
            std::printf("error: %s\n", error.c_str());
        }
        return;
    }
    char label[96];
    std::snprintf(label,
                  sizeof label,
                  "list: %llu lines from %u clients, in order",
                  static_cast<unsigned long long>(o.lines),
                  o.clients);
    // Both conditions are needed: bad rows alone would miss lines that never arrived. If 10 lines
    // are missing and the rest are right, the value reads "0 bad" and the verdict is FAIL.
    const bool allShown = f.rowsShown == o.lines && f.badRows == 0;
    PrintLine(label, allShown ? "all" : std::to_string(f.badRows) + " bad", "all", allShown);
    PrintLine("list: time until every line has its reply", Figure(f.repliedSeconds, "s"), "", std::nullopt);
    PrintLine("list: time until every row is shown", Figure(f.shownSeconds, "s"), "", std::nullopt);
    std::snprintf(label, sizeof label, "list: rows shown per second, median of %zu floods", r.floodRuns.size());
    PrintLine(
        label, Figure(r.MedianRowsPerSecond(), "rows/s"), ">= 1500000", r.MedianRowsPerSecond() >= kMinRowsPerSecond);
    // The limit is the display's own refresh rate. The text is rounded but the comparison is not:
    // at 59.94 Hz it shows "<= 60" and judges by 59.94.
    char refresh[32];
    std::snprintf(refresh, sizeof refresh, "<= %.0f", f.refreshHz);
    PrintLine("list: repaints per second during the flood",
              Figure(f.PaintsPerSecond(), "1/s"),
              refresh,
              f.PaintsPerSecond() <= f.refreshHz);
    // Without the check for an empty list, a run with no floods would have a worst lateness of 0
    // and pass.
    PrintLine("list: longest lateness of the 10 ms timer, each flood",
              EachRun(r.floodRuns),
              "<= 33",
              !r.floodRuns.empty() && r.WorstFloodStallMs() <= kMaxLateMs);
    PrintLine("list: timer lateness p99, last flood", Figure(f.p99LateMs, "ms"), "", std::nullopt);
    PrintLine("list: resident memory per row", Figure(f.RssPerRowBytes(f.rssAfterKiB), "B"), "", std::nullopt);
    PrintLine("list: the same, allocator trimmed", Figure(f.RssPerRowBytes(f.rssTrimmedKiB), "B"), "", std::nullopt);
    if (!o.floodOnly) {
        PrintRest(r);
    }
    PrintTimer(f);
    for (const std::string &error : r.errors) {
        std::printf("error: %s\n", error.c_str());
    }
}

// Takes no notice of the paced-only, memory-only and flood-only options: every key is written each
// time, and a part that was not measured goes out with whatever its result holds.
void PrintJson(const Report &r)
{
    const ListFloodResult &f = r.flood;
    // Brings the integer types of different widths to one 64-bit type before they become text.
    const auto count = [](std::uint64_t n) { return std::to_string(n); };
    // The maximum lateness covers all floods, but its time, rows and pending insertions come from
    // the first stall of the last flood. With several floods they can therefore belong to a
    // different stall. They are 0 when no stall was kept, as front() on an empty list is
    // undefined.
    std::string json =
        "{\"platform\":" + JsonString(QGuiApplication::platformName().toStdString()) +
        ",\"lines\":" + count(r.options.lines) + ",\"clients\":" + count(r.options.clients) +
        ",\"list_rows_shown\":" + count(f.rowsShown) + ",\"list_bad_rows\":" + count(f.badRows) +
        ",\"list_replied_s\":" + JsonNumber(f.repliedSeconds) + ",\"list_shown_s\":" + JsonNumber(f.shownSeconds) +
        ",\"list_rows_per_s\":" + JsonNumber(r.MedianRowsPerSecond()) +
        ",\"list_max_late_ms\":" + JsonNumber(r.WorstFloodStallMs()) + ",\"list_runs\":" + count(r.floodRuns.size()) +
        ",\"list_paints_per_s\":" + JsonNumber(f.PaintsPerSecond()) +
        ",\"list_refresh_hz\":" + JsonNumber(f.refreshHz) + ",\"list_p99_late_ms\":" + JsonNumber(f.p99LateMs) +
        ",\"list_rss_per_row_b\":" + JsonNumber(f.RssPerRowBytes(f.rssAfterKiB)) +
        ",\"list_rss_per_row_trimmed_b\":" + JsonNumber(f.RssPerRowBytes(f.rssTrimmedKiB)) +
        ",\"list_max_late_at_s\":" + JsonNumber(f.worst.empty() ? 0 : f.worst.front().atSeconds) +
        ",\"list_max_late_rows\":" + count(f.worst.empty() ? 0 : static_cast<std::uint64_t>(f.worst.front().rows)) +
        ",\"list_max_late_pending\":" + count(f.worst.empty() ? 0 : f.worst.front().pending) +
        ",\"list_alone_rows\":" + count(r.listAlone.rows) +
        ",\"list_alone_rows_per_s\":" + JsonNumber(r.listAlone.RowsPerSecond()) +
        ",\"list_alone_cpu_per_row_us\":" + JsonNumber(r.listAlone.CpuPerRowUs()) +
        ",\"list_alone_rss_per_row_b\":" + JsonNumber(r.listAlone.rssPerRowBytes) +
        ",\"list_alone_rss_per_long_row_b\":" + JsonNumber(r.listAlone.rssPerLongRowBytes) +
        ",\"list_alone_select_copy_s\":" + JsonNumber(r.listAlone.selectCopySeconds) +
        ",\"list_alone_big_rows\":" + count(r.listAlone.bigRows) +
        ",\"list_alone_big_rss_mib\":" + JsonNumber(r.listAlone.bigRssMiB) +
        ",\"list_alone_paint_middle_ms\":" + JsonNumber(r.listAlone.paintMiddleMs) +
        ",\"list_alone_clear_big_ms\":" + JsonNumber(r.listAlone.clearBigMs) +
        ",\"close_idle_connections\":" + count(r.options.idleConnections) +
        ",\"close_idle_ms\":" + JsonNumber(r.closeIdle.ms) + ",\"close_senders\":" + count(r.options.senders) +
        ",\"close_senders_stalled\":" + count(r.closeSenders.stalled) +
        ",\"close_senders_lines\":" + count(r.closeSenders.linesSent) +
        ",\"close_senders_ms\":" + JsonNumber(r.closeSenders.ms) +
        ",\"close_full_list_ms\":" + JsonNumber(r.closeFullList.ms) + AllocationJson(r.allocations) +
        DetailsJson(r.details) + MemoryJson(r.memory) + FindJson(r.find) +
        ",\"latency_p50_ms\":" + JsonNumber(r.latency.p50Ms) + ",\"latency_max_ms\":" + JsonNumber(r.latency.maxMs) +
        ",\"window_cpu_paced_pct\":" + JsonNumber(r.paced.cpuPercent) +
        ",\"window_main_sleeps_per_s\":" + JsonNumber(r.paced.mainSleepsPerSecond) + ",\"errors\":[";
    // The comma goes before each entry but the first, so no errors give an empty array. The texts
    // pass through JsonString because an error message can contain quotes or other characters that
    // JSON does not allow bare.
    for (std::size_t i = 0; i < r.errors.size(); ++i) {
        json += (i ? "," : "") + JsonString(r.errors[i]);
    }
    json += "]}";
    // The text is an argument and not the format, as an error message may contain a percent sign.
    // The newline ends the one line that the reader expects.
    std::printf("%s\n", json.c_str());
}

}  // namespace bench
