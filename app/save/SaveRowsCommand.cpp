/*
 * Takes a save from the menu action to its outcome. SaveRows asks for a path, SaveTo starts a
 * TRowSave on the rows shown at that moment, and from there its signals drive the progress dialog
 * and the ending. A non-null save_ marks a save under way: it keeps a second one from starting,
 * and the progress slots do nothing without it. Finished is where every started save ends, whether
 * it succeeded, failed or was cancelled.
 */
#include <vintrel_save/SaveRowsCommand.h>

#include <vintrel_list/Memo.h>
#include <vintrel_save/RowSave.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>

namespace {

// A save shorter than this shows nothing of itself.
constexpr int kProgressDelayMs = 500;
// Progress counts in thousandths, as the dialog takes an int and a row count may not fit one.
constexpr int kProgressSteps = 1000;

// The folder the last save or log of this run went to; main thread only.
QString &LastFolder()
{
    static QString folder;
    return folder;
}

// The locale is fixed, so 10205 reads 10,205 whatever the system's settings.
QString Grouped(std::size_t number)
{
    return QLocale(QLocale::English).toString(static_cast<qulonglong>(number));
}

}  // namespace

TSaveRowsCommand::TSaveRowsCommand(TMemo &memo, QWidget &window) : QObject(&window), memo_(memo), window_(window)
{
    action_ = new QAction(tr("Save Rows…"), this);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    action_->setShortcutContext(Qt::WindowShortcut);
    action_->setShortcutVisibleInContextMenu(true);
    connect(action_, &QAction::triggered, this, &TSaveRowsCommand::SaveRows);
    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(kProgressDelayMs);
    connect(&progressDelay_, &QTimer::timeout, this, &TSaveRowsCommand::ShowProgress);
}

// The dialog is the window's child, not this object's. If the window has deleted it already, the
// QPointer is null and this does nothing.
TSaveRowsCommand::~TSaveRowsCommand()
{
    delete progress_;
}

QString TSaveRowsCommand::ProposedName(const QDateTime &localNow)
{
    return QStringLiteral("vintrel-%1.txt").arg(localNow.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// Each folder is checked when the name is proposed, since a remembered one may have been removed
// since.
QString TSaveRowsCommand::ProposedPath(const QDateTime &localNow)
{
    QString folder = LastFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    return QDir(folder).filePath(ProposedName(localNow));
}

void TSaveRowsCommand::RememberFolderOf(const QString &path)
{
    LastFolder() = QFileInfo(path).absolutePath();
}

QString TSaveRowsCommand::SavedText(std::size_t rows, const QString &path)
{
    // One arg call fills both places, so a path that itself contains %1 or %2 is left as it is.
    return (rows == 1 ? tr("Saved %1 row to %2.") : tr("Saved %1 rows to %2."))
        .arg(Grouped(rows), QDir::toNativeSeparators(path));
}

void TSaveRowsCommand::SaveRows()
{
    if (save_) {
        return;
    }
    const QString proposed = ProposedPath(QDateTime::currentDateTime());
    const QString jsonLines = tr("JSON Lines (*.jsonl)");
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(
        &window_, tr("Save Rows"), proposed, tr("Text files (*.txt);;%1;;All files (*)").arg(jsonLines), &chosen);
    if (!path.isEmpty()) {
        SaveTo(path, chosen == jsonLines);
    }
}

void TSaveRowsCommand::SaveTo(const QString &path, bool jsonLines)
{
    // Tested again although SaveRows did: the file dialog runs an event loop, in which another
    // save may have begun.
    if (save_) {
        return;
    }
    // Either sign is enough: rows.JSONL picked under the text filter is still written as JSON
    // Lines.
    if (jsonLines || path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive)) {
        save_ = std::make_unique<TRowSave>(TSavedRows(memo_.ShownRows()), TJsonLineFormat(peerOf_), path);
    } else {
        save_ = std::make_unique<TRowSave>(TSavedRows(memo_.ShownRows()), memo_.DetailsShown(), path);
    }
    connect(save_.get(), &TRowSave::Progressed, this, &TSaveRowsCommand::UpdateProgress);
    // Queued, because Finished destroys the TRowSave, which is still inside its own End when it
    // emits. It also keeps a cancel from deleting the progress dialog in the middle of that
    // dialog's signal.
    connect(save_.get(), &TRowSave::Finished, this, &TSaveRowsCommand::Finished, Qt::QueuedConnection);
    action_->setEnabled(false);
    // A failed Start emits nothing, so the ending is called by hand.
    if (!save_->Start()) {
        Finished(false);
        return;
    }
    progressDelay_.start();
}

void TSaveRowsCommand::ShowProgress()
{
    if (!save_ || progress_) {
        return;
    }
    progress_ = new QProgressDialog(&window_);
    progress_->setWindowTitle(tr("Save Rows"));
    progress_->setLabelText(
        tr("Saving %1 rows to %2…").arg(Grouped(save_->Rows().Count())).arg(QDir::toNativeSeparators(save_->Path())));
    // The window goes on receiving, and "Clear list" stays within reach.
    progress_->setWindowModality(Qt::NonModal);
    // Left on, these would hide and reset the dialog at the last row, while the flush to the disk
    // still runs and can still be cancelled.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setRange(0, kProgressSteps);
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        if (save_) {
            save_->Cancel();
        }
    });
    UpdateProgress();
    progress_->show();
}

// For 250 of 2000 rows the value is 125. A filter that matches nothing gives a count of 0, which
// shows as done instead of dividing by zero.
void TSaveRowsCommand::UpdateProgress()
{
    if (!progress_ || !save_) {
        return;
    }
    const std::size_t count = save_->Rows().Count();
    const auto done =
        count == 0
            ? kProgressSteps
            : static_cast<int>(static_cast<double>(save_->Written()) * kProgressSteps / static_cast<double>(count));
    progress_->setValue(done);
}

void TSaveRowsCommand::Finished(bool saved)
{
    if (!save_) {
        return;
    }
    progressDelay_.stop();
    delete progress_;
    // All that is reported later is read before save_ is reset, which lets go of the rows.
    const bool rowsLetGo = save_->Rows().HandedOver();
    const QString error = save_->ErrorText();
    const QString path = save_->Path();
    const std::size_t rows = save_->Rows().Count();
    save_.reset();
    action_->setEnabled(true);
    // A cancelled save has no error text, and so no box.
    if (!saved && !error.isEmpty()) {
        QString reason = error;
        // The sentence below adds its own full stop, so those ending the reason are cut.
        while (reason.endsWith(u'.')) {
            reason.chop(1);
        }
        auto *box =
            new QMessageBox(QMessageBox::Critical,
                            tr("Save Rows"),
                            tr("The rows could not be saved to %1: %2.").arg(QDir::toNativeSeparators(path), reason),
                            QMessageBox::Ok,
                            &window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        // Returns at once, unlike exec, so Ended does not wait for the user to close the box.
        box->open();
    }
    if (saved) {
        RememberFolderOf(path);
        emit Saved(rows, path);
    }
    // Comes last, when save_ is empty and the action enabled, so a receiver may start the next
    // save.
    emit Ended(saved, rowsLetGo);
}
