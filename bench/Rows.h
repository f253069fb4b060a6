#pragma once

// The driver's rows: one figure for the baseline and one for the tool, the
// ratio of the two, a goal and its verdict; printed as a table and as the
// "rows" member of the JSON line.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Goal { None, RatioAtLeast, RatioAtMost, ToolBelow, ToolAtMost, ToolAtLeast };

constexpr std::size_t kBaseline = 0;
constexpr std::size_t kTool = 1;
// A second baseline, for the rows that compare the tool with it: its figure
// goes in the baseline's place of those rows.
constexpr std::size_t kBatchedBaseline = 2;

struct Row {
    std::string key;    // its name in the JSON line
    std::string label;  // its name in the table
    std::string unit;
    Goal goal = Goal::None;
    double bound = 0;
    bool ratio = true;                           // false where tool/baseline compares unlike things
    std::array<std::optional<double>, 2> value;  // the median of the samples
    std::array<std::vector<double>, 2> samples;
    std::array<std::string, 2> note;  // shown where there is no value

    void Record(std::size_t side, double sample);
    std::optional<double> Ratio() const;
    std::string Target() const;
    std::optional<bool> Pass() const;
};

// The rows in the order they are printed.
class RowTable {
public:
    Row &Add(std::string key, std::string label, std::string unit, Goal goal = Goal::None, double bound = 0);
    // Throws std::logic_error for a key no row has.
    Row &Find(const std::string &key);
    void NoteAll(std::size_t side, const std::vector<std::string> &keys, const std::string &note);

    void Print() const;
    // "rows":{...}, each row by its key.
    std::string Json() const;

private:
    std::vector<Row> rows_;
};

// A figure with as many decimals as its size needs.
std::string Format(double value);

}  // namespace bench
