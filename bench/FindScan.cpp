// Find and filter over a full list: what a scan of every row with the row
// matcher costs, on one core, in the list's own row store. The rows are 40
// bytes of 7-bit text with details, as a flood leaves them; the needles are
// one that only the oldest row shows, with and without case, one that every
// tenth row shows, a connection number in the details' gutter, and the
// regular expression `ERROR|#3\b`.
//
// A scan of ten million rows is meant to take about a quarter of a second:
// 25 ns a row; with a regular expression three seconds, 300 ns a row. The
// processor time of the thread is printed beside the wall time, since a
// shared machine's load stretches the latter.

#include <vintrel_find/RowMatcher.h>
#include <vintrel_list/RowStore.h>
#include "Arguments.h"
#include "Table.h"

#include <QString>

#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace bench;

namespace {

const char *const kUsage =
    "usage: find_bench [--rows N]\n"
    "  --rows N   rows in the list (default 10000000)\n";

constexpr double kMaxNsPerRow = 25;
constexpr double kMaxPatternNsPerRow = 300;
constexpr std::int64_t kFirstArrivalUs = 1'767'225'600'000'000;  // 2026-01-01

const std::vector<Column> kColumns{
    {44, true}, {10, false}, {12, false}, {10, false}, {10, false}, {8, false}, {0, true}};

struct TCase {
    const char *Label;
    const char *Needle;
    bool MatchCase;
    bool Details;
    bool Target;
    bool Pattern = false;
};

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "split 0000123 time 00:01:02.345 name eve": the row's number, a clock, and
// one of ten names in turn.
void Fill(TRowStore &store, std::size_t rows)
{
    static const std::array<const char *, 10> kNames{
        "ada", "bob", "cyd", "dan", "eve", "fay", "gus", "hal", "ivy", "jon"};
    char row[48];
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t ms = i * 37 % 86'400'000;
        const int size = std::snprintf(row,
                                       sizeof row,
                                       "split %07zu time %02zu:%02zu:%02zu.%03zu name %s",
                                       i % 10'000'000,
                                       ms / 3'600'000,
                                       ms / 60'000 % 60,
                                       ms / 1000 % 60,
                                       ms % 1000,
                                       kNames[i % kNames.size()]);
        store.Append(std::string_view(row, static_cast<std::size_t>(size)));
        // One row a millisecond, from 64 connections in turn.
        store.SetDetails(
            i, {kFirstArrivalUs + static_cast<std::int64_t>(i) * 1000, static_cast<std::uint32_t>(i % 64 + 1)});
    }
}

std::string Format(const char *format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    std::size_t rows = 10'000'000;
    try {
        Arguments args(argc, argv);
        while (args.Next()) {
            if (args.Option() == "--rows") {
                rows = args.Count(100'000'000, "--rows needs a count from 1 to 100000000");
            } else if (args.Option() == "--help") {
                std::printf("%s", kUsage);
                return 0;
            } else {
                args.Unknown();
            }
        }
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "find_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }

    TRowStore store;
    Fill(store, rows);
    const std::array<TCase, 6> cases{{
        {"oldest row only, case matters", "split 0000000", true, false, true},
        {"oldest row only, case ignored", "split 0000000", false, false, true},
        {"every tenth row, case ignored", "name eve", false, false, true},
        {"details on, connection \"#3\"", "#3", true, true, false},
        {"pattern ERROR|#3\\b, case ignored", "ERROR|#3\\b", false, false, true, true},
        {"pattern, every tenth row, details on", "name eve$|#3\\b", false, true, false, true},
    }};

    std::printf("\nfind_bench: a scan of %zu rows of 40 B with details, on one core\n", rows);
    PrintColumns(kColumns, {"scan", "matched", "ns per row", "seconds", "cpu s", "target", "verdict"});
    for (const TCase &c : cases) {
        const TRowMatcher matcher(TFindText{QString::fromLatin1(c.Needle), c.MatchCase, c.Pattern}, c.Details);
        std::size_t matched = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        for (std::size_t stored = store.Count(); stored-- > 0;) {
            matched += matcher.Matches(store, stored) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
        const double nsPerRow = seconds * 1e9 / static_cast<double>(rows);
        const double most = c.Pattern ? kMaxPatternNsPerRow : kMaxNsPerRow;
        PrintColumns(kColumns,
                     {c.Label,
                      std::to_string(matched),
                      Format("%.1f", nsPerRow),
                      Format("%.3f", seconds),
                      Format("%.3f", cpuSeconds),
                      c.Target ? (c.Pattern ? "<= 300" : "<= 25") : "",
                      c.Target ? (nsPerRow <= most ? "PASS" : "FAIL") : ""});
    }
    return 0;
}
