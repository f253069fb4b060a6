/*
 * Reads the command line through one cursor: Next takes an option, and Value takes the argument
 * after it. The typed readers all get their text from Value, so each call uses up one argument,
 * even when the text is then refused with an exception.
 */
#include "Arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

bool ParseCount(const std::string &text, std::uint64_t min, std::uint64_t max, std::uint64_t &out)
{
    // strtoull would accept a minus sign and wrap, turning "-1" into the largest value.
    if (text.empty() || text.front() == '-') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Refuses overflow (errno), text without digits, and trailing characters as in "12x"; out is
    // written only on success.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

std::vector<std::string> SplitAtCommas(const std::string &list)
{
    std::vector<std::string> parts;
    // The bound includes size() so that an empty last part is kept: "a," gives "a" and "", and an
    // empty list gives one empty part.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        parts.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

}  // namespace

bool Arguments::Next()
{
    if (next_ >= argc_) {
        return false;
    }
    option_ = argv_[next_++];
    return true;
}

// Takes the next argument whatever it looks like, even one that starts with a dash.
std::string Arguments::Value(const std::string &complaint)
{
    if (next_ >= argc_) {
        throw std::invalid_argument(complaint);
    }
    return argv_[next_++];
}

std::uint64_t Arguments::Count(std::uint64_t max, const std::string &complaint, std::uint64_t min)
{
    std::uint64_t count = 0;
    if (!ParseCount(Value(complaint), min, max, count)) {
        throw std::invalid_argument(complaint);
    }
    return count;
}

double Arguments::Seconds(double max, const std::string &complaint)
{
    const std::string text = Value(complaint);
    char *end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= max)) {
        throw std::invalid_argument(complaint);
    }
    return seconds;
}

std::vector<std::uint64_t> Arguments::Counts(std::uint64_t max, const std::string &complaint)
{
    std::vector<std::uint64_t> counts;
    for (const std::string &part : SplitAtCommas(Value(complaint))) {
        std::uint64_t count = 0;
        // One bad part refuses the whole list, and an empty part as in "1,,2" is bad.
        if (!ParseCount(part, 1, max, count)) {
            throw std::invalid_argument(complaint);
        }
        counts.push_back(count);
    }
    return counts;
}

std::vector<std::string> Arguments::Words(const std::string &complaint)
{
    return SplitAtCommas(Value(complaint));
}

void Arguments::Unknown() const
{
    throw std::invalid_argument("unknown option " + option_);
}

}  // namespace bench
