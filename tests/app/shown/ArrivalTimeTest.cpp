// The local time a row arrived, as the list's details and the saved files
// write it: midnight, a second's edge, the milliseconds cut, a change of
// day and of year, before the epoch, and a time zone ahead of UTC; and the
// second kept from one row to the next.

#include <vintrel_shown/ArrivalTime.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUtc = "UTC";
// Five and a half hours ahead of UTC all year, in POSIX's own spelling.
constexpr const char *kAhead = "<+0530>-5:30";

struct TTimeCase {
    const char *Name;
    const char *Zone;
    std::int64_t Microseconds;
    const char *Time;
    const char *DateAndTime;
};

void UseZone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

std::string Time(TArrivalTimeText &text, std::int64_t microseconds)
{
    std::array<char, TArrivalTimeText::kTimeLength> out{};
    char *end = text.WriteTime(microseconds, out.data());
    return {out.data(), end};
}

std::string DateAndTime(TArrivalTimeText &text, std::int64_t microseconds)
{
    std::array<char, TArrivalTimeText::kDateAndTimeLength> out{};
    char *end = text.WriteDateAndTime(microseconds, out.data());
    return {out.data(), end};
}

const std::vector<TTimeCase> kCases{
    {"epoch", kUtc, 0, "00:00:00.000", "1970-01-01 00:00:00.000"},
    {"midnight", kUtc, 1'797'292'800'000'000, "00:00:00.000", "2026-12-15 00:00:00.000"},
    {"lastMicrosecondOfTheDayBefore", kUtc, 1'797'292'799'999'999, "23:59:59.999", "2026-12-14 23:59:59.999"},
    {"lastMicrosecondOfASecondIsCutNotRounded", kUtc, 1'797'292'800'999'999, "00:00:00.999", "2026-12-15 00:00:00.999"},
    {"nextSecond", kUtc, 1'797'292'801'000'000, "00:00:01.000", "2026-12-15 00:00:01.000"},
    {"microsecondsAreCut", kUtc, 1'797'292'800'001'999, "00:00:00.001", "2026-12-15 00:00:00.001"},
    {"lastMillisecondOfTheYear", kUtc, 1'798'761'599'999'000, "23:59:59.999", "2026-12-31 23:59:59.999"},
    {"newYear", kUtc, 1'798'761'600'000'000, "00:00:00.000", "2027-01-01 00:00:00.000"},
    {"leapDay", kUtc, 1'709'208'000'123'456, "12:00:00.123", "2024-02-29 12:00:00.123"},
    {"aMillisecondBeforeTheEpoch", kUtc, -1000, "23:59:59.999", "1969-12-31 23:59:59.999"},
    // Cut to milliseconds toward zero first: what is left is the epoch.
    {"aMicrosecondBeforeTheEpoch", kUtc, -1, "00:00:00.000", "1970-01-01 00:00:00.000"},
    {"localMidnightAheadOfUtc", kAhead, 1'797'273'000'000'000, "00:00:00.000", "2026-12-15 00:00:00.000"},
    {"localDayBeforeAheadOfUtc", kAhead, 1'797'272'999'999'999, "23:59:59.999", "2026-12-14 23:59:59.999"},
};

class ArrivalTime : public testing::TestWithParam<TTimeCase> {};

TEST_P(ArrivalTime, WritesTheLocalTime)
{
    const TTimeCase &c = GetParam();
    UseZone(c.Zone);
    TArrivalTimeText text;
    EXPECT_EQ(Time(text, c.Microseconds), c.Time);
    TArrivalTimeText fresh;
    EXPECT_EQ(DateAndTime(fresh, c.Microseconds), c.DateAndTime);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ArrivalTime,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TTimeCase> &row) { return std::string(row.param.Name); });

// One writer for every row, as the list and a save have: the second it
// keeps is right after any other second, earlier or later, and for either
// format.
TEST(ArrivalTimeKept, EachRowAsIfAlone)
{
    UseZone(kUtc);
    std::vector<TTimeCase> rows;
    for (const TTimeCase &c : kCases) {
        if (std::string_view(c.Zone) == kUtc) {
            rows.push_back(c);
        }
    }
    std::vector<TTimeCase> back(rows.rbegin(), rows.rend());
    rows.insert(rows.end(), back.begin(), back.end());
    TArrivalTimeText text;
    for (const TTimeCase &c : rows) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Time(text, c.Microseconds), c.Time);
        EXPECT_EQ(DateAndTime(text, c.Microseconds), c.DateAndTime);
        EXPECT_EQ(Time(text, c.Microseconds), c.Time);
    }
}

}  // namespace
