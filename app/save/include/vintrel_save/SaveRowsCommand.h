#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vintrel_save/JsonLine.h>

#include <memory>

class QAction;
class QProgressDialog;
class QWidget;
class TMemo;
class TRowSave;

// "Save Rows…" (Ctrl+S): the rows the list shows when the save begins,
// every row or a filter's, oldest first, to a file the user picks, with
// each row's time and connection while details show. The window goes on
// receiving and drawing meanwhile, and a clear of the list empties it at
// once while the save still writes the rows it began with. A save that
// takes more than half a second shows its progress and can be cancelled; a
// failure says why in a box. One save at a time. Main thread only.
class TSaveRowsCommand : public QObject {
    Q_OBJECT

public:
    TSaveRowsCommand(TMemo &memo, QWidget &window);
    ~TSaveRowsCommand() override;

    // The context menu's item, with its shortcut.
    QAction *Action() const { return action_; }
    // Asks for a file, then saves to it.
    void SaveRows();
    // Saves to path without asking, as once the user has picked it: in JSON
    // Lines when its name ends in ".jsonl" or jsonLines says so, else as
    // text.
    void SaveTo(const QString &path, bool jsonLines = false);
    // Where JSON Lines learn each connection's peer.
    void SetPeers(TJsonLineFormat::TPeerOf peerOf) { peerOf_ = std::move(peerOf); }
    // The save under way, or nullptr.
    const TRowSave *Running() const { return save_.get(); }
    // The name the dialog proposes: "vintrel-YYYYMMDD-HHMMSS.txt".
    static QString ProposedName(const QDateTime &localNow);
    // That name in the folder the last save or log of this run went to, or
    // else the user's documents folder, or else the home folder.
    static QString ProposedPath(const QDateTime &localNow);
    // A save or a log of this run went to path: the dialogs open beside it.
    static void RememberFolderOf(const QString &path);
    // "Saved 10,205 rows to FILE."
    static QString SavedText(std::size_t rows, const QString &path);

signals:
    // A save has ended; with rowsLetGo, the rows it kept through a clear of
    // the list are freed now.
    void Ended(bool saved, bool rowsLetGo);
    // A save has put rows rows into path, whole and on the disk.
    void Saved(std::size_t rows, const QString &path);

private:
    void Finished(bool saved);
    void ShowProgress();
    void UpdateProgress();

    TMemo &memo_;
    QWidget &window_;
    QAction *action_ = nullptr;
    std::unique_ptr<TRowSave> save_;
    QTimer progressDelay_;
    QPointer<QProgressDialog> progress_;
    TJsonLineFormat::TPeerOf peerOf_;
};
