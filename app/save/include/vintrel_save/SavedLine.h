#pragma once

#include <vintrel_list/RowStore.h>

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How a row reads in a saved file: one line, ended by LF, in UTF-8, its text
// as the list shows it and as standard output carries it without a display
// (no NUL, control characters as their pictures). With details, the local
// date and time the line was read, to the millisecond, and its connection
// come first: "YYYY-MM-DD HH:MM:SS.mmm<TAB>#N<TAB>text"; the date is there
// because a file outlives the day.
class TSavedLineFormat {
public:
    explicit TSavedLineFormat(bool details) : details_(details) {}

    // Appends row stored of store to out.
    void Append(std::string &out, const TRowStore &store, std::size_t stored);
    // Appends a row given as UTF-8, with its details, to out.
    void Append(std::string &out, const TRowStore::TRowDetails &details, std::string_view utf8Row);

private:
    void AppendDetails(std::string &out, const TRowStore::TRowDetails &details);

    bool details_;
    // "YYYY-MM-DD HH:MM:SS" of the second last formatted: rows come many a
    // second, and local time is slow to work out.
    std::int64_t second_ = INT64_MIN;
    std::array<char, 19> clock_{};
    QString wide_;
};
