#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>

// The rate lines arrive at, as the status bar's summary says it: over the
// last ten seconds, so that a plug-in that sends a split every second or two
// reads steady, "30 lines/min" below one line a second and "1 line/s",
// "850 lines/s" from there. Fed once a second, by whatever clock the caller
// keeps.
class TLineRate {
public:
    using TTime = std::chrono::steady_clock::duration;

    // Starts afresh: rows have been handed on by now.
    void Restart(TTime now, std::uint64_t rows);
    // rows have been handed on by now, a count that only grows.
    void Sample(TTime now, std::uint64_t rows);

    // Lines a second over the window, 0 until a sample after the first.
    double PerSecond() const;
    // "0 lines/s", "48 lines/min", "1 line/s", "1,234 lines/s".
    QString Text() const;
    static QString Text(double perSecond);

    static constexpr TTime kWindow = std::chrono::seconds(10);

private:
    struct TSample {
        TTime time;
        std::uint64_t rows;
    };
    // Oldest first; the oldest is at most kWindow older than the newest.
    std::deque<TSample> samples_;
};
