#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QWidget;
class TMemo;
class TRowLog;

// "Log to File…" (Ctrl+L), checked while a log runs: every row the list
// holds, then every row it receives, to a file the user picks, appended to,
// never truncated. Unchecking it, or picking another file, ends the log once
// its last row is written: no row that arrives from then on goes to it, and
// the rows it still has are written while the window goes on. A write that
// fails ends the log and says why in a box. One log runs at a time. Main
// thread only.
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
    // Ends the log that runs, if one does: it takes no more rows, and is
    // written to the end and closed as the disk takes the rest.
    void Stop();
    // Ends the log that runs and those still being written, at once: each is
    // written to its end, or until the disk has taken nothing for a second.
    // Returns the rows not logged, with the file they were meant for.
    // giveUpThrough, if given, is handed the descriptor that gives up the
    // log being written while it is (TRowLog::Finish): once one is given up,
    // those after it are given up too.
    std::vector<std::pair<QString, std::size_t>> EndAll(const std::function<void(int fd)> &giveUpThrough = nullptr);
    // EndAll, counting the rows not logged in all.
    std::size_t End();
    // The log that runs, or nullptr.
    TRowLog *Running() const { return log_.get(); }
    // Logs that were stopped and are still being written.
    std::size_t Finishing() const { return finishing_.size(); }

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

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void Failed(TRowLog &log, const QString &why, std::size_t notLogged);
    // Closes the stopped logs that have written everything.
    void CloseWritten();

    TMemo &memo_;
    QWidget &window_;
    QAction *action_ = nullptr;
    std::unique_ptr<TRowLog> log_;
    std::vector<std::unique_ptr<TRowLog>> finishing_;
    QBasicTimer finishTimer_;
};
