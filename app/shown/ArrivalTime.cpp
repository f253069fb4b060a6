/*
 * Writes a second since the epoch as local date, time and UTC offset into fixed places of a reused
 * buffer, and notes which second the text stands for.
 */
#include <vintrel_shown/ArrivalTime.h>

#include <ctime>

namespace {

void Digits(char *out, int value, int count)
{
    // Filled from the right, so 7 in two places gives "07".
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void TArrivalTimeText::Keep(std::int64_t second)
{
    const auto time = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&time, &local);
    char *at = clock_.data();
    Digits(at, (local.tm_year + 1900) % 10000, 4);
    at[4] = '-';
    Digits(at + 5, local.tm_mon + 1, 2);
    at[7] = '-';
    Digits(at + 8, local.tm_mday, 2);
    at[10] = ' ';
    Digits(at + kTimeStart, local.tm_hour, 2);
    at[13] = ':';
    Digits(at + 14, local.tm_min, 2);
    at[16] = ':';
    Digits(at + 17, local.tm_sec, 2);
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is written apart from the digits: -12600 seconds is -210 minutes, and 210 then
    // gives "-03:30".
    const long away = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    offset_[0] = offsetMinutes < 0 ? '-' : '+';
    Digits(offset_.data() + 1, static_cast<int>(away / 60 % 100), 2);
    offset_[3] = ':';
    Digits(offset_.data() + 4, static_cast<int>(away % 60), 2);
    second_ = second;
}
