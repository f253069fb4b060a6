/*
 * Passes questions about the list's rows and selection on to one TMemo, in stored row numbers,
 * which stay the same as rows arrive above. The answers are read afresh at each call, and the memo
 * must outlive this object.
 */
#include <vintrel_list/ListRows.h>

#include <vintrel_list/Memo.h>

#include "MemoSelection.h"

TListRows::TListRows(TMemo &memo) : memo_(memo), store_(memo.Lines().Store())
{
}

bool TListRows::Shows(std::size_t stored) const
{
    return memo_.ShownRows().Shows(stored);
}

TStoredPlace TListRows::Anchor() const
{
    const TMemoSelection::TMark anchor = memo_.Selection().Anchor();
    return {anchor.Stored, anchor.Column};
}

TStoredPlace TListRows::Caret() const
{
    const TMemoSelection::TMark caret = memo_.Selection().Caret();
    return {caret.Stored, caret.Column};
}

void TListRows::Select(std::size_t stored, int from, int to)
{
    memo_.SelectInStoredRow(stored, from, to);
}

void TListRows::SelectInGutter(std::size_t stored, int from, int to)
{
    memo_.SelectInStoredGutter(stored, from, to);
}
