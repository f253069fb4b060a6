#pragma once

// Split lines as a plug-in sends them through a night-long run, for the
// figures that depend on what a row holds (its memory above all): runs of a
// route's segments, each line a split with its run and number, the
// segment's name, the time so far to the millisecond, the signed delta to
// the best run and whether the segment was its best ever, and one line in
// twenty a note. No two lines of one corpus are the same; the same seed
// gives the same lines.
//
//   run=3 split=7 name="Clock Tower" time=12:34.567 delta=-0.321 pb=no

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The text of a line on average, LF not counted.
inline constexpr double kSplitLineMeanBytes = 71;

class SplitCorpus {
public:
    explicit SplitCorpus(std::uint64_t seed);
    // Appends the next line, LF included.
    void Append(std::string &out);
    // The next line, without its LF.
    std::string Next();

private:
    struct Segment {
        const char *name;
        std::int64_t typicalMs;
    };

    std::uint64_t Random();
    std::uint64_t Below(std::uint64_t n);
    void StartRun();
    void AppendNote(std::string &out);

    std::uint64_t state_;
    std::vector<Segment> route_;
    std::vector<std::int64_t> bestMs_;         // the best run's time at each split
    std::vector<std::int64_t> bestSegmentMs_;  // and each segment's best time alone
    std::uint64_t run_ = 0;
    std::size_t split_ = 0;  // splits done in this run
    std::size_t resetAt_ = 0;
    std::int64_t timeMs_ = 0;
};

}  // namespace bench
