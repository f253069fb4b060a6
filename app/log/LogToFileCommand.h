#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

class QAction;
class QWidget;
class TMemo;
class TRowLog;

// "Log to File…" (Ctrl+L), checked while a log runs: every row the list
// holds, then every row it receives, to a file the user picks, appended to,
// never truncated. Unchecking it, or picking another file, ends the log once
// its last row is written. A write that fails ends the log and says why in
// a box. One log at a time. Main thread only.
class TLogToFileCommand : public QObject {
    Q_OBJECT

public:
    TLogToFileCommand(TMemo &memo, QWidget &window);
    ~TLogToFileCommand() override;

    // The context menu's item, with its shortcut.
    QAction *Action() const { return action_; }
    // Asks for a file, then logs to it; or ends the log that runs.
    void Toggle(bool checked);
    // Logs to path without asking, as once the user has picked it; a log
    // that runs ends first. False if the file cannot be opened.
    bool LogTo(const QString &path);
    // Ends the log that runs, if one does, once every row is written or the
    // disk has taken nothing for a second; returns the rows not logged.
    std::size_t End();
    // The log that runs, or nullptr.
    TRowLog *Running() const { return log_.get(); }

    // "Logging to FILE stopped: REASON. N rows were not logged."
    static QString StoppedText(const QString &path, const QString &reason, std::size_t notLogged);

signals:
    // A log has started; the flow control is to watch its writer.
    void Started(TRowLog &log);
    // The log's writer is about to go, as the log ends or after a write
    // failed: nothing is to watch it any more.
    void Ending(TRowLog &log);
    // A write failed and the log has ended: text says so, for the status
    // bar, as the box does.
    void Stopped(const QString &text);
    // Rows a log kept through a clear of the list are freed now.
    void RowsLetGo();

private:
    void Failed(const QString &why, std::size_t notLogged);

    TMemo &memo_;
    QWidget &window_;
    QAction *action_ = nullptr;
    std::unique_ptr<TRowLog> log_;
};
