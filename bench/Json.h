#pragma once

#include <optional>
#include <string>

// The little JSON the benchmarks print: one flat object per run.

// text as a JSON string, quotes included.
std::string JsonString(const std::string &text);

// A number, or null when there is none or it is not finite.
std::string JsonNumber(const std::optional<double> &value);
