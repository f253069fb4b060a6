#pragma once

// The benchmarks' command lines, read option by option. A value that is
// missing or out of range raises std::invalid_argument with the complaint
// given, which the program prints above its usage.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class Arguments {
public:
    Arguments(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next option; false when there is none left.
    bool Next();
    const std::string &Option() const { return option_; }

    // The option's value, taken off the command line.
    std::string Value(const std::string &complaint);
    // The value as a whole number from `min` to `max`.
    std::uint64_t Count(std::uint64_t max, const std::string &complaint, std::uint64_t min = 1);
    // The value as a time in seconds, above 0 and at most `max`.
    double Seconds(double max, const std::string &complaint);
    // The value as a comma-separated list of counts, each from 1 to `max`.
    std::vector<std::uint64_t> Counts(std::uint64_t max, const std::string &complaint);
    // The value as a comma-separated list of words.
    std::vector<std::string> Words(const std::string &complaint);

    [[noreturn]] void Unknown() const;

private:
    int argc_;
    char **argv_;
    int next_ = 1;
    std::string option_;
};

}  // namespace bench
