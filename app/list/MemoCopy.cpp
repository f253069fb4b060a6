#include "MemoCopy.h"

#include <vintrel_list/Memo.h>
#include <vintrel_list/MemoLines.h>
#include <vintrel_list/RowDetails.h>
#include <vintrel_shown/ShownText.h>
#include "MemoSelection.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A copy takes two bytes a character for the text the clipboard holds, and
// up to three more for the UTF-8 made of it when it is pasted.
constexpr std::size_t kCopyBytesPerCharacter = 5;
// Room for a copied row's "HH:MM:SS.mmm<TAB>#N<TAB>" and its line break.
constexpr std::size_t kCopiedDetailsLength = 32;

// A character as a copy writes it: what the list shows in its place, as
// plain text shows it, so that a row stays one line and, with details, one
// line of three columns. The list keeps no NUL, the one character dropped.
char16_t CopiedCharacter(char16_t code)
{
    switch (ShownAs(code)) {
    case TShown::Picture:
        return static_cast<char16_t>(PlainTextPicture(code));
    case TShown::Replacement:
        return static_cast<char16_t>(kReplacementCharacter);
    default:
        return code;
    }
}

}  // namespace

bool TMemoCopy::WithDetails(bool detailsShown) const
{
    // Select All takes whole rows, a single one too.
    return detailsShown && (selection_.AnchorPosition().Row != selection_.CaretPosition().Row ||
                            (selection_.HasSelection() && selection_.AllSelected()));
}

std::size_t TMemoCopy::Length(bool detailsShown) const
{
    std::size_t length = selection_.LengthBetween(selection_.Anchor(), selection_.Caret());
    if (WithDetails(detailsShown)) {
        const auto rows =
            static_cast<std::size_t>(std::abs(selection_.AnchorPosition().Row - selection_.CaretPosition().Row) + 1);
        length += rows * kCopiedDetailsLength;
    }
    return length;
}

bool TMemoCopy::Fits(std::size_t length) const
{
    const std::size_t rows = lines_.MemoryBytes();
    const std::size_t left = rows < budget_ ? budget_ - rows : 0;
    return length <= std::max(left, budget_ / TMemo::kCopyShareOfBudget) / kCopyBytesPerCharacter;
}

// What you see is what you copy: the rows' control characters (TAB
// included) as their pictures. With details shown, a selection over several
// rows, or all of them, puts each row's part after its time and connection,
// so that each row pastes as one line of three columns; within one row, the
// part alone.
QString TMemoCopy::Text(bool detailsShown) const
{
    if (!WithDetails(detailsShown)) {
        QString text = selection_.SelectedText();
        char16_t *units = reinterpret_cast<char16_t *>(text.data());
        // The line breaks between rows stay.
        std::transform(units, units + text.size(), units, [](char16_t code) {
            return code == u'\n' ? code : CopiedCharacter(code);
        });
        return text;
    }
    const TRowStore &store = lines_.Store();
    QString text;
    text.reserve(static_cast<qsizetype>(Length(detailsShown)));
    selection_.ForEachPartBetween(selection_.Anchor(), selection_.Caret(), [&](const TMemoSelection::TRowPart &part) {
        text += RowDetailsCopyPrefix(store.Details(part.Stored));
        const qsizetype at = text.size();
        const auto length = static_cast<qsizetype>(part.To - part.From);
        text.resize(at + length);
        char16_t *out = reinterpret_cast<char16_t *>(text.data()) + at;
        TRowStore::CopyOut(part.Bytes, part.From, part.To, out);
        std::transform(out, out + length, out, CopiedCharacter);
        if (!part.Last) {
            text += u'\n';
        }
    });
    return text;
}
