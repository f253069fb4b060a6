#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Test parameters as a failing test or the test list prints them: bytes as
// a C string literal on one line, everything outside printable ASCII escaped,
// so that a CR, a NUL or a high byte shows as what it is.
inline std::string Quoted(std::string_view bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        case '"':
        case '\\':
            text += '\\';
            text += c;
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                text += escaped;
            } else {
                text += c;
            }
        }
    }
    return text + '"';
}

inline std::string Quoted(const std::vector<std::string> &lines)
{
    std::string text = "{";
    for (const std::string &line : lines) {
        text += (text.size() > 1 ? ", " : " ") + Quoted(line);
    }
    return text + (lines.empty() ? "}" : " }");
}
