/*
 * Formats one row by appending to the caller's string: with details a prefix of time and
 * connection, then the text through AppendShown. Narrow rows go there as they are stored, wide
 * ones are turned into UTF-8 first. The date and time text is kept from call to call and redone
 * only when the second changes, so one formatter should serve a whole save.
 */
#include <vintrel_save/SavedLine.h>

#include <vintrel_shown/ShownText.h>

#include <charconv>
#include <ctime>

namespace {

// Fills exactly count places from the right, with leading zeros: value 7 and count 3 give "007".
// Digits beyond count are dropped, and value must not be negative.
void Digits(char *out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void TSavedLineFormat::Append(std::string &out, const TRowStore &store, std::size_t stored)
{
    if (details_) {
        AppendDetails(out, store.Details(stored));
    }
    const TRowStore::TRowBytes row = store.Bytes(stored);
    if (!row.Wide) {
        // 7-bit characters, and a byte 0x80 for each U+FFFD: as UTF-8 that
        // byte is one that starts no character, which is shown as U+FFFD.
        AppendShown(out, std::string_view(row.Data, row.Size));
        return;
    }
    wide_.clear();
    store.AppendRowTo(stored, wide_);
    const QByteArray utf8 = wide_.toUtf8();
    AppendShown(out, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void TSavedLineFormat::Append(std::string &out, const TRowStore::TRowDetails &details, std::string_view utf8Row)
{
    if (details_) {
        AppendDetails(out, details);
    }
    AppendShown(out, utf8Row);
}

void TSavedLineFormat::AppendDetails(std::string &out, const TRowStore::TRowDetails &details)
{
    // As the list does: milliseconds cut, not rounded.
    const std::int64_t ms = details.ArrivedUs / 1000;
    std::int64_t second = ms / 1000;
    std::int64_t milli = ms % 1000;
    // Division cuts toward zero, so a time before the epoch borrows a second: -1 ms gives second 0
    // and milli -1, which become -1 and 999.
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != second_) {
        const auto time = static_cast<std::time_t>(second);
        std::tm local{};
        localtime_r(&time, &local);
        char *at = clock_.data();
        Digits(at, (local.tm_year + 1900) % 10000, 4);
        at[4] = '-';
        Digits(at + 5, local.tm_mon + 1, 2);
        at[7] = '-';
        Digits(at + 8, local.tm_mday, 2);
        at[10] = ' ';
        Digits(at + 11, local.tm_hour, 2);
        at[13] = ':';
        Digits(at + 14, local.tm_min, 2);
        at[16] = ':';
        Digits(at + 17, local.tm_sec, 2);
        second_ = second;
    }
    // The fixed parts before the number take 19 + 1 + 3 + 2 = 25 bytes; a ten-digit connection
    // number and the last tab make 36 of the 40.
    std::array<char, 40> text{};
    char *at = std::copy(clock_.begin(), clock_.end(), text.data());
    *at++ = '.';
    Digits(at, static_cast<int>(milli), 3);
    at += 3;
    *at++ = '\t';
    *at++ = '#';
    at = std::to_chars(at, text.data() + text.size(), details.Connection).ptr;
    *at++ = '\t';
    out.append(text.data(), static_cast<std::size_t>(at - text.data()));
}
