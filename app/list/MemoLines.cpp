/*
 * Rows are stored in order of arrival but read by index from the newest, which is 0. Each change
 * is made in the store first and reported to the observer afterwards, so the observer can read the
 * new state while it is being told.
 */
#include <vintrel_list/MemoLines.h>

#include "ReadyPages.h"

#include <vintrel_platform/SystemPages.h>

#include <stdexcept>
#include <string>

TMemoLines::~TMemoLines()
{
    TReadyPages::ForRows().Release();
}

void TMemoLines::Insert(int index, const QString &text)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);
    store_.Append(QStringView(text));
    observer_.RowAdded(store_.Count() - 1);
}

void TMemoLines::Insert(int index, std::string_view utf8Text)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);
    store_.Append(utf8Text);
    observer_.RowAdded(store_.Count() - 1);
}

void TMemoLines::Insert(int index, std::string_view utf8Text, const TRowStore::TRowDetails &details)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);
    store_.Append(utf8Text);
    // Set before the observer hears of the row: TMemo::RowAdded reads the connection from these
    // details at once to size the gutter.
    store_.SetDetails(store_.Count() - 1, details);
    observer_.RowAdded(store_.Count() - 1);
}

void TMemoLines::Clear()
{
    if (store_.Count() == 0) {
        return;
    }
    store_.Clear();
    TReadyPages::ForRows().Release();
    // A large list leaves its memory with the allocator otherwise.
    ReturnFreeHeap();
    observer_.RowsCleared();
}

std::size_t TMemoLines::DropOldestRows()
{
    // At its budget the list gives up the chunks made ready for it before
    // any row: they are made again once there is room.
    TReadyPages::ForRows().Release();
    const std::size_t dropped = store_.DropOldestBlock();
    // When nothing was dropped the observer is not called; otherwise it gets the first stored
    // number still kept, and lower ones are gone.
    if (dropped > 0) {
        observer_.OldestRowsDropped(store_.First());
    }
    return dropped;
}

std::size_t TMemoLines::ReadyBytes()
{
    return TReadyPages::ForRows().Bytes();
}

QString TMemoLines::operator[](int index) const
{
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    // With store_.Count() at 5, index 0 reads stored row 4 and index 1 reads row 3.
    return store_.Row(store_.Count() - 1 - static_cast<std::size_t>(index));
}
