/*
 * Appends a row to the caller's string as a line of text, with the details in front if asked for.
 * One Append reads the row from a store by its number, the other takes it ready as UTF-8; both end
 * in AppendShown, so a row reads the same either way.
 */
#include <vintrel_save/SavedLine.h>

#include <vintrel_shown/ShownText.h>

#include <array>
#include <charconv>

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
    // The member string is reused from row to row, so it must be emptied first.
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
    // Beyond the date and time come two tabs, the # and at most ten digits of a 32-bit number: 13
    // characters, within the 14 added.
    std::array<char, TArrivalTimeText::kDateAndTimeLength + 14> text{};
    char *at = time_.WriteDateAndTime(details.ArrivedUs, text.data());
    *at++ = '\t';
    *at++ = '#';
    at = std::to_chars(at, text.data() + text.size(), details.Connection).ptr;
    *at++ = '\t';
    out.append(text.data(), static_cast<std::size_t>(at - text.data()));
}
