#pragma once

#include <vintrel_list/RowStore.h>

#include <QString>

#include <cstddef>
#include <string_view>

// What the rows tell whoever shows them. Main thread only.
class TMemoLinesObserver {
public:
    // Stored row stored has just arrived at the top.
    virtual void RowAdded(std::size_t stored) = 0;
    // Every row has just gone.
    virtual void RowsCleared() = 0;
    // The oldest rows have just gone: those stored before first.
    virtual void OldestRowsDropped(std::size_t first) = 0;

protected:
    ~TMemoLinesObserver() = default;
};

// The rows of a TMemo, row 0 at the top. Main thread only.
class TMemoLines {
public:
    explicit TMemoLines(TMemoLinesObserver &observer) : observer_(observer) {}
    // Gives back the chunks made ready for its store, as a clear does.
    ~TMemoLines();
    TMemoLines(const TMemoLines &) = delete;
    TMemoLines &operator=(const TMemoLines &) = delete;

    // Inserts text as the new row 0; index must be 0. NUL characters are
    // dropped, every other character is kept as it is.
    void Insert(int index, const QString &text);
    // The same for UTF-8 text, as the receiver decodes it.
    void Insert(int index, std::string_view utf8Text);
    // The same, with who sent the row and when.
    void Insert(int index, std::string_view utf8Text, const TRowStore::TRowDetails &details);
    // Removes every row and gives their memory back.
    void Clear();
    // Gives up the oldest rows, a block of the store's, and their memory;
    // how many went: none while a reader keeps the rows, nor the newest.
    std::size_t DropOldestRows();
    // The rows kept.
    int Count() const { return static_cast<int>(store_.Count() - store_.First()); }
    // Row index as it was inserted, less its NULs.
    QString operator[](int index) const;
    // About how many bytes the rows hold.
    std::size_t MemoryBytes() const { return store_.MemoryBytes(); }
    // The bytes a list's store is about to take: its next chunks, made ready
    // ahead off the main thread. They count against the budget beside the
    // list's MemoryBytes, and go back with a clear and with the list.
    static std::size_t ReadyBytes();
    // The rows in the order they arrived, for reading.
    const TRowStore &Store() const { return store_; }

private:
    TMemoLinesObserver &observer_;
    TRowStore store_;
};
