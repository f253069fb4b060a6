/*
 * Keeps the benchmark's figures, judges them against their goals and writes them out as a table
 * and as JSON. Samples come in through Row::Record, which updates the side's median at once, so
 * ratio, verdict and output can be asked for at any time and reflect the samples so far. Ratio and
 * Pass return an empty optional where there is nothing to compare, and Print and Json build on
 * both. Rows are found by key and come out in the order they were added.
 */
#include "Rows.h"

#include "Json.h"
#include "Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace bench {

// side indexes arrays of two, so only kBaseline and kTool fit. A figure measured for
// kBatchedBaseline has to be recorded under kBaseline of its own row.
void Row::Record(std::size_t side, double sample)
{
    std::vector<double> &all = samples[side];
    all.push_back(sample);
    // Sorts a copy, so samples stay in the order they were taken.
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // Samples 4, 1, 3 sort to 1, 3, 4 with median 3. A further 2 makes the count even, and the
    // middle pair 2 and 3 gives 2.5.
    value[side] = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::optional<double> Row::Ratio() const
{
    // A zero baseline gives no ratio, which avoids dividing by it. Pass then gives no verdict for
    // a ratio goal.
    if (!ratio || !value[kBaseline] || !value[kTool] || *value[kBaseline] == 0) {
        return std::nullopt;
    }
    return *value[kTool] / *value[kBaseline];
}

std::string Row::Target() const
{
    // Starts empty, so a row without a goal has an empty target.
    char text[32] = "";
    switch (goal) {
    case Goal::None:
        break;
    case Goal::RatioAtLeast:
        // The trailing x marks a bound on the ratio: 0.4 reads ">= 0.4x". Bounds on the tool's own
        // figure go without it.
        std::snprintf(text, sizeof text, ">= %.3gx", bound);
        break;
    case Goal::RatioAtMost:
        std::snprintf(text, sizeof text, "<= %.3gx", bound);
        break;
    case Goal::ToolBelow:
        std::snprintf(text, sizeof text, "< %g", bound);
        break;
    case Goal::ToolAtMost:
        std::snprintf(text, sizeof text, "<= %g", bound);
        break;
    case Goal::ToolAtLeast:
        std::snprintf(text, sizeof text, ">= %g", bound);
        break;
    }
    return text;
}

// An empty result means not judged, which differs from false: the row has no goal, or the figure
// it needs is missing. A figure equal to the bound passes, except under ToolBelow.
std::optional<bool> Row::Pass() const
{
    switch (goal) {
    case Goal::None:
        return std::nullopt;
    case Goal::RatioAtLeast:
        return Ratio() ? std::optional<bool>(*Ratio() >= bound) : std::nullopt;
    case Goal::RatioAtMost:
        return Ratio() ? std::optional<bool>(*Ratio() <= bound) : std::nullopt;
    case Goal::ToolBelow:
        return value[kTool] ? std::optional<bool>(*value[kTool] < bound) : std::nullopt;
    case Goal::ToolAtMost:
        return value[kTool] ? std::optional<bool>(*value[kTool] <= bound) : std::nullopt;
    case Goal::ToolAtLeast:
        return value[kTool] ? std::optional<bool>(*value[kTool] >= bound) : std::nullopt;
    }
    return std::nullopt;
}

Row &RowTable::Add(std::string key, std::string label, std::string unit, Goal goal, double bound)
{
    Row row;
    row.key = std::move(key);
    row.label = std::move(label);
    row.unit = std::move(unit);
    row.goal = goal;
    row.bound = bound;
    return rows_.emplace_back(std::move(row));
}

Row &RowTable::Find(const std::string &key)
{
    // Returns the first match. Add does not check for duplicates, so a second row with the same
    // key would not be reached here.
    for (Row &row : rows_) {
        if (row.key == key) {
            return row;
        }
    }
    throw std::logic_error("no row " + key);
}

void RowTable::NoteAll(std::size_t side, const std::vector<std::string> &keys, const std::string &note)
{
    // An unknown key makes Find throw; notes already set for the keys before it stay.
    for (const std::string &key : keys) {
        Find(key).note[side] = note;
    }
}

void RowTable::Print() const
{
    // One entry for each cell of the header and of the rows below; a new column has to be added in
    // all three lists.
    const std::vector<Column> columns{
        {44, true}, {8, true}, {12, false}, {12, false}, {9, false}, {9, false}, {0, true}};
    PrintColumns(columns, {"measurement", "unit", "baseline", "tool", "tool/base", "target", "verdict"});
    for (const Row &row : rows_) {
        std::string cell[2];
        for (std::size_t side : {kBaseline, kTool}) {
            // A measured value wins over a note, and a dash stands where there is neither.
            cell[side] = row.value[side] ? Format(*row.value[side]) : row.note[side].empty() ? "-" : row.note[side];
        }
        const std::optional<double> ratio = row.Ratio();
        char ratioText[16] = "";
        if (ratio) {
            std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
        }
        const std::optional<bool> pass = row.Pass();
        // The verdict cell stays blank for a row that was not judged, so a missing figure does not
        // read as a failure.
        PrintColumns(
            columns,
            {row.label, row.unit, cell[0], cell[1], ratioText, row.Target(), pass ? (*pass ? "ok" : "FAIL") : ""});
    }
}

std::string RowTable::Json() const
{
    std::string json = "\"rows\":{";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row &row = rows_[i];
        const std::optional<bool> pass = row.Pass();
        // The target is null only for a row without a goal, while pass is null also when a needed
        // figure is missing.
        json += (i ? "," : "") + JsonString(row.key) + ":{\"unit\":" + JsonString(row.unit) +
                ",\"baseline\":" + JsonNumber(row.value[kBaseline]) + ",\"tool\":" + JsonNumber(row.value[kTool]) +
                ",\"ratio\":" + JsonNumber(row.Ratio()) +
                ",\"target\":" + (row.goal == Goal::None ? "null" : JsonString(row.Target())) +
                ",\"pass\":" + (pass ? (*pass ? "true" : "false") : "null") + "}";
    }
    // Closes the member only; the braces of the object around it are left to the caller.
    return json + "}";
}

std::string Format(double value)
{
    const double size = std::fabs(value);
    char text[32];
    // Whole numbers and sizes from 1000 up get no decimals, sizes from 10 up get one, smaller ones
    // two: 1234.6 gives 1235, 12.34 gives 12.3, 1.234 gives 1.23 and 5 gives 5. The size ignores
    // the sign, so -12.34 gives -12.3.
    std::snprintf(text,
                  sizeof text,
                  size >= 1000 || value == std::floor(value) ? "%.0f"
                  : size >= 10                               ? "%.1f"
                                                             : "%.2f",
                  value);
    return text;
}

}  // namespace bench
