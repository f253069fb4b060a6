#pragma once

#include <optional>
#include <string>

// The little JSON the benchmarks print: one flat object per run.

namespace bench {

// text as a JSON string, quotes included.
std::string JsonString(const std::string &text);

// A number, or null when there is none or it is not finite.
std::string JsonNumber(const std::optional<double> &value);

// The figure called `key` in a flat JSON object; nothing when it is
// missing or null.
std::optional<double> JsonField(const std::string &json, const std::string &key);

}  // namespace bench
