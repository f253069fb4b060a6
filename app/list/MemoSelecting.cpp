// The list's selection: what is selected, selecting a match a find asked
// for, in a row's text or its gutter, copying it, and the primary selection
// on X11.

#include <vintrel_list/Memo.h>

#include "HeldView.h"
#include "LazyTextMimeData.h"
#include "MemoCopy.h"
#include "MemoSelection.h"
#include "RowPainter.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>

TMemoPosition TMemo::CaretPosition() const
{
    return selection_->CaretPosition();
}

TMemoPosition TMemo::AnchorPosition() const
{
    return selection_->AnchorPosition();
}

bool TMemo::HasSelection() const
{
    return selection_->HasSelection();
}

QString TMemo::SelectedText() const
{
    return selection_->SelectedText();
}

bool TMemo::AllSelected() const
{
    return selection_->AllSelected();
}

void TMemo::SetSelection(TMemoPosition anchor, TMemoPosition caret)
{
    selection_->Select(anchor, caret);
    SelectionMoved();
}

void TMemo::SelectAll()
{
    if (rows_.Count() == 0) {
        return;
    }
    selection_->SelectAll();
    desiredX_ = -1;
    CaretChanged();
    SetPrimarySelection();
}

void TMemo::Copy()
{
    if (const std::optional<TTextRange> gutter = GutterSelection()) {
        const QString text = RowDetailsGutter(lines_.Store().Details(static_cast<std::size_t>(gutterSelectedStored_)));
        QGuiApplication::clipboard()->setText(text.mid(gutter->From, gutter->To - gutter->From));
        return;
    }
    if (!HasSelection()) {
        return;
    }
    const std::size_t length = copy_->Length(detailsShown_);
    if (!copy_->Fits(length)) {
        emit CopyTooLarge(length);
        return;
    }
    QGuiApplication::clipboard()->setText(CopiedText());
}

QString TMemo::CopiedText() const
{
    return copy_->Text(detailsShown_);
}

void TMemo::SetCopyBudget(std::size_t bytes)
{
    copy_->SetBudget(bytes);
}

void TMemo::SetHighlights(const TRowHighlights *highlights)
{
    highlights_ = highlights;
    painter_->SetHighlights(highlights);
    viewport()->update();
}

void TMemo::SetRowTints(const TRowTints *tints)
{
    painter_->SetTints(tints);
    viewport()->update();
}

void TMemo::SetRowMarks(const TRowTints *marks)
{
    painter_->SetMarks(marks);
    viewport()->update();
}

void TMemo::SelectInStoredRow(std::size_t stored, int from, int to)
{
    if (held_->Arrivals().Pending()) {
        ApplyChanges();
    }
    const int row = rows_.RowAtOrBelow(stored);
    if (row >= rows_.Count()) {
        return;
    }
    // The start first, then the end, so that both come into sight.
    MoveCaret({row, from}, false);
    SetSelection({row, from}, {row, to});
    SetPrimarySelection();
}

void TMemo::SelectInStoredGutter(std::size_t stored, int from, int to)
{
    SelectInStoredRow(stored, 0, 0);
    if (selection_->Caret().Stored == static_cast<std::ptrdiff_t>(stored)) {
        gutterSelectedStored_ = static_cast<std::ptrdiff_t>(stored);
        gutterSelected_ = {from, to};
        viewport()->update();
    }
}

std::optional<TTextRange> TMemo::GutterSelection() const
{
    if (!detailsShown_ || gutterSelectedStored_ < 0 || HasSelection() ||
        selection_->Caret().Stored != gutterSelectedStored_) {
        return std::nullopt;
    }
    return gutterSelected_;
}

// On X11 a selection is also the primary selection, for the middle button.
// It is put together only when another program asks, and is empty if the
// list has been cleared since.
void TMemo::SetPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !HasSelection()) {
        return;
    }
    clipboard->setMimeData(new TLazyTextMimeData([memo = QPointer<const TMemo>(this),
                                                  anchor = selection_->Anchor(),
                                                  caret = selection_->Caret(),
                                                  generation = generation_]() -> QString {
                               if (memo == nullptr || memo->generation_ != generation ||
                                   !memo->copy_->Fits(memo->selection_->LengthBetween(anchor, caret))) {
                                   return {};
                               }
                               return memo->selection_->TextBetween(anchor, caret);
                           }),
                           QClipboard::Selection);
}

bool TMemo::SelectionShown() const
{
    // The context menu acts on the selection, so it shows while the menu is
    // open too; and the match a find has selected shows while the user
    // types in the find bar.
    return hasFocus() || menuOpen_ || highlights_ != nullptr;
}
