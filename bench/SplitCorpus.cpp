#include "SplitCorpus.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace bench {

namespace {

// The segments routes are made of, with their typical times in seconds.
struct NamedSegment {
    const char *name;
    int seconds;
};
constexpr NamedSegment kSegments[] = {
    {"Clock Tower", 74},     {"Sewers", 41},          {"Lava Lake", 118},
    {"Sky Temple", 96},      {"Ice Caverns", 63},     {"Windmill", 22},
    {"Forest Maze", 87},     {"Castle Gate", 35},     {"Dragon", 142},
    {"Ghost Ship", 101},     {"Desert Ruins", 79},    {"Crystal Mine", 58},
    {"Bridge Skip", 17},     {"Throne Room", 66},     {"Waterworks", 83},
    {"Tower of Winds", 124}, {"Mushroom Valley", 47}, {"Old Library", 52},
    {"Train Yard", 39},      {"Final Boss", 155},     {"Harbor", 44},
    {"Volcano Ascent", 131}, {"Clockwork Keep", 92},  {"Haunted Manor", 88},
    {"Swamp", 71},           {"Bell Tower", 29},      {"Underground Lake", 77},
    {"Star Road", 109},      {"Factory", 61},         {"Garden of Mirrors", 98},
    {"Mine Cart", 33},       {"Cloud Kingdom", 115},
};
constexpr std::size_t kSegmentCount = std::size(kSegments);

// The notes a runner leaves now and then, two of them put together.
constexpr const char *kNoteHeads[] = {
    "missed the cycle",
    "took the safe route",
    "lag spike",
    "new strat attempted",
    "controller unplugged",
    "clip failed twice",
    "damage boost worked",
    "fell in the pit",
    "menuing was slow",
    "perfect jump",
};
constexpr const char *kNoteTails[] = {
    "after the second door",
    "at the top of the stairs",
    "lost about three seconds",
    "saved a full cycle",
    "will practise this one",
    "camera got stuck",
    "RNG was kind",
    "reset considered",
};

void AppendClock(std::string &out, std::int64_t ms)
{
    char text[32];
    const auto minutes = ms / 60'000;
    const auto seconds = ms / 1000 % 60;
    const auto millis = ms % 1000;
    int size = 0;
    if (minutes >= 60) {
        size = std::snprintf(text,
                             sizeof text,
                             "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                             minutes / 60,
                             minutes % 60,
                             seconds,
                             millis);
    } else {
        size = std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%03" PRId64, minutes, seconds, millis);
    }
    out.append(text, static_cast<std::size_t>(size));
}

}  // namespace

SplitCorpus::SplitCorpus(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL)
{
    // A route of 12 to 27 segments from the set, each at most once.
    const std::size_t length = 12 + static_cast<std::size_t>(Below(16));
    bool used[kSegmentCount] = {};
    while (route_.size() < length) {
        const std::size_t pick = static_cast<std::size_t>(Below(kSegmentCount));
        if (!used[pick]) {
            used[pick] = true;
            route_.push_back({kSegments[pick].name, static_cast<std::int64_t>(kSegments[pick].seconds) * 1000});
        }
    }
    // The best run so far: a little slower than typical at every split.
    std::int64_t sum = 0;
    for (const Segment &segment : route_) {
        sum += segment.typicalMs * 103 / 100;
        bestMs_.push_back(sum);
        bestSegmentMs_.push_back(segment.typicalMs * 96 / 100);
    }
    StartRun();
}

// splitmix64: the same lines from the same seed on every machine, which the
// standard library's distributions do not promise.
std::uint64_t SplitCorpus::Random()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t SplitCorpus::Below(std::uint64_t n)
{
    return Random() % n;
}

void SplitCorpus::StartRun()
{
    ++run_;
    split_ = 0;
    timeMs_ = 0;
    // One run in three is reset before its last split.
    resetAt_ = Below(3) == 0 ? 1 + static_cast<std::size_t>(Below(route_.size())) : route_.size();
}

void SplitCorpus::AppendNote(std::string &out)
{
    out += " note=\"";
    out += kNoteHeads[Below(std::size(kNoteHeads))];
    out += ", ";
    out += kNoteTails[Below(std::size(kNoteTails))];
    out += '"';
}

void SplitCorpus::Append(std::string &out)
{
    if (split_ == resetAt_) {
        StartRun();
    }
    const Segment &segment = route_[split_];
    // Mostly within a few per cent of typical; now and then a mistake that
    // costs up to ten seconds.
    std::int64_t segmentMs = segment.typicalMs * 95 / 100 +
                             static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(segment.typicalMs) / 8));
    if (Below(20) == 0) {
        segmentMs += static_cast<std::int64_t>(Below(10'000));
    }
    timeMs_ += segmentMs;
    const std::int64_t deltaMs = timeMs_ - bestMs_[split_];
    const bool ahead = deltaMs < 0;
    // A personal best of the segment itself, whatever the run's delta.
    const bool best = segmentMs < bestSegmentMs_[split_];
    if (best) {
        bestSegmentMs_[split_] = segmentMs;
    }
    ++split_;

    char head[64];
    const int size = std::snprintf(head, sizeof head, "run=%" PRIu64 " split=%zu name=\"", run_, split_);
    out.append(head, static_cast<std::size_t>(size));
    out += segment.name;
    out += "\" time=";
    AppendClock(out, timeMs_);
    const std::int64_t magnitude = ahead ? -deltaMs : deltaMs;
    char delta[48];
    const int deltaSize = std::snprintf(delta,
                                        sizeof delta,
                                        " delta=%c%" PRId64 ".%03" PRId64 " pb=%s",
                                        ahead ? '-' : '+',
                                        magnitude / 1000,
                                        magnitude % 1000,
                                        best ? "yes" : "no");
    out.append(delta, static_cast<std::size_t>(deltaSize));
    if (Below(20) == 0) {
        AppendNote(out);
    }
    out += '\n';
    // A finished run that beat the best is the new best.
    if (split_ == route_.size() && timeMs_ < bestMs_.back()) {
        // The splits of this run are not kept; the best moves by the gain,
        // spread evenly, which keeps deltas small and signed both ways.
        const std::int64_t gain = bestMs_.back() - timeMs_;
        for (std::size_t i = 0; i < bestMs_.size(); ++i) {
            bestMs_[i] -= gain * static_cast<std::int64_t>(i + 1) / static_cast<std::int64_t>(bestMs_.size());
        }
    }
}

std::string SplitCorpus::Next()
{
    std::string line;
    Append(line);
    line.pop_back();
    return line;
}

}  // namespace bench
