#pragma once

#include <string>
#include <string_view>

// How a received character is shown, the one rule of every output: the
// list, Copy, Save, the log and standard output alike. A NUL is dropped. A
// control character, TAB included, is shown as a picture of itself: the
// list draws its name in a small box ("HT", "CR", "ESC"), and plain text
// writes its Unicode picture ("\u2409", "\u240D", "\u241B"). So a row stays
// one line, a line of the files with details has exactly the two TABs
// between its columns, and nothing that draws or prints a row acts on what a
// client sent. What cannot be shown as it is becomes U+FFFD: a byte that is
// not part of a well-formed UTF-8 character, one U+FFFD each (as the
// receiver does with every byte it cannot decode), and the two
// noncharacters that text layout takes as frame marks. Everything else is
// shown as it is. No Qt.

enum class TShown {
    Itself,
    Dropped,
    Picture,
    Replacement,
};

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

constexpr TShown ShownAs(char32_t code)
{
    if (code == 0) {
        return TShown::Dropped;
    }
    // C0 controls, DEL, C1 controls, and the line and paragraph separators,
    // which end a line as LF does.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) {
        return TShown::Picture;
    }
    if (code == 0xFDD0 || code == 0xFDD1) {
        return TShown::Replacement;
    }
    return TShown::Itself;
}

// The abbreviation the list draws in a small box for a character shown as a
// picture ("CR", "ESC", "DEL", "CSI", "LSEP"); nullptr for any other.
const char *ControlPictureName(char32_t code);

// The one character that plain text shows for a character shown as a
// picture: the Unicode control picture of a C0 control or of DEL, the newline
// picture for the line and paragraph separators, and U+FFFD for a C1
// control, which has no picture of its own. Any other character is returned
// as it is.
char32_t PlainTextPicture(char32_t code);

// Appends a row, given as UTF-8, to out as plain text shows it, with LF at
// its end.
void AppendShown(std::string &out, std::string_view utf8Row);
