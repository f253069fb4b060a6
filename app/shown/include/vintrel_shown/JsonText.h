#pragma once

#include <string>
#include <string_view>

// A row's text as a JSON string, for every writer of JSON Lines (standard
// output without a window, a saved file): one object a line, so nothing in a
// string may end a line or be taken for anything but text. The text is the
// row as the list stores it: a NUL is dropped, every other character is
// itself, and what is not well-formed UTF-8 is U+FFFD, a byte at a time, as
// the shown text has it. Quotes and backslashes are escaped, and so is every
// control character (C0, DEL, C1) and the line and paragraph separators, as
// \uXXXX but for \b \f \n \r \t: the result is plain UTF-8 that any JSON
// parser reads back to the row's characters. No Qt.

// Appends utf8Text to out as a JSON string, its quotes included.
void AppendJsonString(std::string &out, std::string_view utf8Text);
