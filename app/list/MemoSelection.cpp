/*
 * Keeps the caret and anchor as marks on stored rows and turns them to and from shown rows as
 * asked. Positions go in through MarkAt, which clamps them, and come back through PositionOf,
 * which looks the row up afresh. Text is read by walking the shown rows from the top mark to the
 * bottom one, once to measure and once to copy. When the rows change, TopRowArrived and
 * KeepToShownRows put the marks right against the rows as they are by then.
 */
#include "MemoSelection.h"

#include <vintrel_list/RowStore.h>
#include <vintrel_list/ShownRows.h>
#include <vintrel_platform/SystemPages.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

enum class TCharClass { Space, Word, Other };

TCharClass ClassOf(QChar c)
{
    if (c.isSpace()) {
        return TCharClass::Space;
    }
    return c.isLetterOrNumber() || c == u'_' ? TCharClass::Word : TCharClass::Other;
}

}  // namespace

int TMemoSelection::Count() const
{
    return rows_.Count();
}

QString TMemoSelection::RowText(int row) const
{
    return rows_.Store().Row(rows_.StoredOf(row));
}

TMemoSelection::TMark TMemoSelection::MarkAt(TMemoPosition position) const
{
    const int count = Count();
    // Needed before the clamp, whose upper bound would be -1 with no rows. The mark returned has
    // Stored -1, which stands for no row.
    if (count == 0) {
        return {};
    }
    const int row = std::clamp(position.Row, 0, count - 1);
    const std::size_t stored = rows_.StoredOf(row);
    const auto length = static_cast<int>(TRowStore::Length(rows_.Store().Bytes(stored)));
    // A column of INT_MAX becomes the row's length, which is how the callers here ask for the end
    // of a row.
    return {static_cast<std::ptrdiff_t>(stored), std::clamp(position.Column, 0, length)};
}

TMemoPosition TMemoSelection::PositionOf(const TMark &mark) const
{
    if (Count() == 0 || mark.Stored < 0) {
        return {};
    }
    // The min keeps a mark whose row lies below the last one shown on that last row.
    return {std::min(rows_.RowAtOrBelow(static_cast<std::size_t>(mark.Stored)), Count() - 1), mark.Column};
}

void TMemoSelection::Select(TMemoPosition anchor, TMemoPosition caret)
{
    anchor_ = MarkAt(anchor);
    caret_ = MarkAt(caret);
}

void TMemoSelection::MoveCaret(TMemoPosition to, bool keepAnchor)
{
    caret_ = MarkAt(to);
    if (!keepAnchor) {
        // Copied after clamping, so the two marks are equal and HasSelection is false.
        anchor_ = caret_;
    }
}

void TMemoSelection::SelectAll()
{
    Select({0, 0}, {Count() - 1, INT_MAX});
}

bool TMemoSelection::AllSelected() const
{
    const TMemoPosition a = AnchorPosition();
    const TMemoPosition b = CaretPosition();
    const TMemoPosition start = std::min(a, b);
    const TMemoPosition end = std::max(a, b);
    const int count = Count();
    // INT_MAX goes through MarkAt and back to give the real end of the last row, which can then be
    // compared with the caret. With no rows, everything counts as selected.
    return count == 0 || (start == TMemoPosition{} && PositionOf(MarkAt({count - 1, INT_MAX})) == end);
}

void TMemoSelection::SelectWordAt(TMemoPosition position)
{
    if (Count() == 0) {
        return;
    }
    const QString text = RowText(std::clamp(position.Row, 0, Count() - 1));
    if (text.isEmpty()) {
        MoveCaret(position, false);
        return;
    }
    // A position past the end takes the class of the last character. In "ab, cd", column 4 is 'c',
    // and the run grows to columns 4 to 6.
    const int at = std::clamp(position.Column, 0, static_cast<int>(text.size()) - 1);
    const TCharClass kind = ClassOf(text[at]);
    int start = at;
    int end = at + 1;
    while (start > 0 && ClassOf(text[start - 1]) == kind) {
        --start;
    }
    while (end < text.size() && ClassOf(text[end]) == kind) {
        ++end;
    }
    Select({position.Row, start}, {position.Row, end});
}

void TMemoSelection::SelectRowAt(TMemoPosition position)
{
    Select({position.Row, 0}, {position.Row, INT_MAX});
}

TMemoPosition TMemoSelection::WordStart(TMemoPosition from, int direction) const
{
    const int count = Count();
    if (count == 0) {
        return from;
    }
    // The row is read without clamping, so from has to be a place in the rows shown, such as
    // CaretPosition gives.
    const QString text = RowText(from.Row);
    int column = from.Column;
    if (direction > 0) {
        if (column >= text.size()) {
            return from.Row + 1 < count ? TMemoPosition{from.Row + 1, 0} : from;
        }
        const TCharClass kind = ClassOf(text[column]);
        // Going right, the rest of the run is passed and then the spaces after it: in "foo  bar",
        // column 1 goes to 3 and then to 5. A caret already on a space skips this first loop.
        while (kind != TCharClass::Space && column < text.size() && ClassOf(text[column]) == kind) {
            ++column;
        }
        while (column < text.size() && ClassOf(text[column]) == TCharClass::Space) {
            ++column;
        }
        return {from.Row, column};
    }
    if (column == 0) {
        return from.Row > 0 ? TMemoPosition{from.Row - 1, static_cast<int>(RowText(from.Row - 1).size())} : from;
    }
    // Going left, the spaces come first and then the run before them: in "foo  bar", column 5 goes
    // to 3 and then to 0.
    while (column > 0 && ClassOf(text[column - 1]) == TCharClass::Space) {
        --column;
    }
    if (column > 0) {
        const TCharClass kind = ClassOf(text[column - 1]);
        while (column > 0 && ClassOf(text[column - 1]) == kind) {
            --column;
        }
    }
    return {from.Row, column};
}

bool TMemoSelection::ForEachPartBetween(const TMark &anchor,
                                        const TMark &caret,
                                        const std::function<void(const TRowPart &)> &part) const
{
    // In stored order the top of the range is the higher number.
    const bool caretFirst =
        caret.Stored > anchor.Stored || (caret.Stored == anchor.Stored && caret.Column < anchor.Column);
    const TMark &top = caretFirst ? caret : anchor;
    const TMark &bottom = caretFirst ? anchor : caret;
    // The bottom mark has the lower stored number, so testing it for -1 covers both marks before
    // the casts to unsigned.
    if (bottom.Stored < 0 || !rows_.Shows(static_cast<std::size_t>(top.Stored)) ||
        !rows_.Shows(static_cast<std::size_t>(bottom.Stored))) {
        return false;
    }
    const TRowStore &store = rows_.Store();
    const int topRow = rows_.RowAtOrBelow(static_cast<std::size_t>(top.Stored));
    const int bottomRow = rows_.RowAtOrBelow(static_cast<std::size_t>(bottom.Stored));
    for (int row = topRow; row <= bottomRow; ++row) {
        const std::size_t stored = rows_.StoredOf(row);
        const TRowStore::TRowBytes bytes = store.Bytes(stored);
        const std::size_t length = TRowStore::Length(bytes);
        const auto at = static_cast<std::ptrdiff_t>(stored);
        // Only the end rows are cut. With marks at stored 9, column 2, and stored 7, column 3,
        // over three shown rows of 5 characters, the parts are [2, 5), [0, 5) and [0, 3).
        const std::size_t from = at == top.Stored ? std::min<std::size_t>(top.Column, length) : 0;
        const std::size_t to = at == bottom.Stored ? std::min<std::size_t>(bottom.Column, length) : length;
        part(TRowPart{stored, bytes, from, std::max(from, to), row == bottomRow});
    }
    return true;
}

std::size_t TMemoSelection::LengthBetween(const TMark &anchor, const TMark &caret) const
{
    std::size_t size = 0;
    // Each part but the last adds one for its line break: parts of 3, 5 and 3 characters make 3 +
    // 1 + 5 + 1 + 3 = 13.
    ForEachPartBetween(
        anchor, caret, [&size](const TRowPart &part) { size += part.To - part.From + (part.Last ? 0 : 1); });
    return size;
}

QString TMemoSelection::TextBetween(const TMark &anchor, const TMark &caret) const
{
    // The size first, so that the text is written once into one block.
    const std::size_t size = LengthBetween(anchor, caret);
    if (size == 0) {
        return {};
    }
    // The block starts unwritten, so the second walk has to fill exactly the size counted by the
    // first; both use ForEachPartBetween and the same rule for breaks.
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    AdviseHugePages(out, size * sizeof(char16_t));
    ForEachPartBetween(anchor, caret, [&out](const TRowPart &part) {
        TRowStore::CopyOut(part.Bytes, part.From, part.To, out);
        out += part.To - part.From;
        if (!part.Last) {
            *out++ = u'\n';
        }
    });
    return text;
}

void TMemoSelection::TopRowArrived()
{
    const int count = Count();
    // The new row must already be among the rows shown, so that the earlier top is now row 1. With
    // a single row this is -1, which matches the mark of an empty list, so a caret waiting there
    // moves onto the first row.
    const std::ptrdiff_t previousTop = count > 1 ? static_cast<std::ptrdiff_t>(rows_.StoredOf(1)) : -1;
    if (caret_ == anchor_ && caret_.Stored == previousTop && caret_.Column == 0) {
        caret_ = anchor_ = TMark{static_cast<std::ptrdiff_t>(rows_.StoredOf(0)), 0};
    }
}

void TMemoSelection::KeepToShownRows()
{
    const auto keep = [this](TMark &mark) {
        if (mark.Stored >= 0 && !rows_.Shows(static_cast<std::size_t>(mark.Stored))) {
            // PositionOf finds the nearest row still shown, and the column goes back to 0 because
            // it belonged to another row's text. With no rows left the mark is reset to -1.
            mark = Count() == 0 ? TMark{} : MarkAt({PositionOf(mark).Row, 0});
        }
    };
    keep(caret_);
    keep(anchor_);
}
