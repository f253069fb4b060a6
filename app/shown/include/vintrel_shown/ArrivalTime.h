#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The local time a row arrived, given in microseconds since the epoch, as
// the list's details and the saved files show it: "HH:MM:SS.mmm", or with
// the date, "YYYY-MM-DD HH:MM:SS.mmm". The milliseconds are cut, not
// rounded: .999999 s is still .999 of its second. Local time is slow to
// work out and rows come a second's worth at a time, so the date and time
// of the last second written are kept; a row in that second costs a copy,
// written here, where the find's scan and a save can inline it. One thread
// at a time. No Qt.
class TArrivalTimeText {
public:
    static constexpr std::size_t kTimeLength = 12;
    static constexpr std::size_t kDateAndTimeLength = 23;

    // Writes "HH:MM:SS.mmm" at out; returns the end of what it wrote.
    char *WriteTime(std::int64_t microseconds, char *out)
    {
        const int milli = Split(microseconds);
        std::memcpy(out, clock_.data() + kTimeStart, kTimeLength - 4);
        return WriteMilliseconds(out + kTimeLength - 4, milli);
    }

    // Writes "YYYY-MM-DD HH:MM:SS.mmm" at out; returns the end of what it
    // wrote.
    char *WriteDateAndTime(std::int64_t microseconds, char *out)
    {
        const int milli = Split(microseconds);
        std::memcpy(out, clock_.data(), clock_.size());
        return WriteMilliseconds(out + clock_.size(), milli);
    }

    // "YYYY-MM-DDTHH:MM:SS.uuuuuu+hh:mm", ISO 8601 with the microseconds
    // and the local offset from UTC, for files that a program reads.
    static constexpr std::size_t kIsoLength = 32;
    char *WriteIsoDateAndTime(std::int64_t microseconds, char *out)
    {
        const int micro = SplitMicroseconds(microseconds);
        std::memcpy(out, clock_.data(), clock_.size());
        out[10] = 'T';
        out += clock_.size();
        *out++ = '.';
        for (int digit = 5, rest = micro; digit >= 0; --digit, rest /= 10) {
            out[digit] = static_cast<char>('0' + rest % 10);
        }
        std::memcpy(out + 6, offset_.data(), offset_.size());
        return out + 6 + offset_.size();
    }

private:
    static constexpr std::size_t kTimeStart = 11;

    // The same, to the microsecond.
    int SplitMicroseconds(std::int64_t microseconds)
    {
        std::int64_t second = microseconds / 1000000;
        std::int64_t micro = microseconds % 1000000;
        if (micro < 0) {
            micro += 1000000;
            --second;
        }
        if (second != second_) {
            Keep(second);
        }
        return static_cast<int>(micro);
    }

    // Makes the kept date and time that of microseconds' second; returns
    // the milliseconds into it. The microseconds are cut to milliseconds
    // first, toward zero, and those are split into the second they fall in
    // and what is left.
    int Split(std::int64_t microseconds)
    {
        const std::int64_t ms = microseconds / 1000;
        std::int64_t second = ms / 1000;
        std::int64_t milli = ms % 1000;
        if (milli < 0) {
            milli += 1000;
            --second;
        }
        if (second != second_) {
            Keep(second);
        }
        return static_cast<int>(milli);
    }

    // Works out the local date and time of second.
    void Keep(std::int64_t second);

    static char *WriteMilliseconds(char *out, int milli)
    {
        out[0] = '.';
        out[1] = static_cast<char>('0' + milli / 100);
        out[2] = static_cast<char>('0' + milli / 10 % 10);
        out[3] = static_cast<char>('0' + milli % 10);
        return out + 4;
    }

    std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
    // "YYYY-MM-DD HH:MM:SS" of second_, and its offset from UTC, "+01:00".
    std::array<char, 19> clock_{};
    std::array<char, 6> offset_{};
};
