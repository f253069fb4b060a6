#pragma once

#include <vintrel_list/RowStore.h>
#include <vintrel_shown/ArrivalTime.h>

#include <QString>

#include <cstddef>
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
    TArrivalTimeText time_;
    QString wide_;
};
