/*
 * Turns single values into JSON text and finds a number again by plain text search, without
 * parsing the object around it.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(const std::optional<double> &value)
{
    if (!value || !std::isfinite(*value)) {
        return "null";
    }
    char text[32];
    // Six significant digits, so 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", *value);
    return text;
}

std::optional<double> JsonField(const std::string &json, const std::string &key)
{
    const std::string name = "\"" + key + "\":";
    // The first match wins, and the colon must directly follow the closing quote.
    const std::size_t at = json.find(name);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char *start = json.c_str() + at + name.size();
    char *end = nullptr;
    const double value = std::strtod(start, &end);
    // strtod() takes nothing from null, so end stays at start and the field counts as missing.
    return end == start ? std::nullopt : std::optional<double>(value);
}

}  // namespace bench
