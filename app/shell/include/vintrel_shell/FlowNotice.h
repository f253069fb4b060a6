#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

class TRowEcho;

// The one line of the window's status bar that the notice puts up: what it
// shows now, and showing a text (an empty one clears it).
struct TStatusLine {
    std::function<QString()> Current;
    std::function<void(const QString &text)> Show;
};

// What holds reading back now, as far as the notice tells it.
struct TFlowHeld {
    bool listFull = false;  // the list has reached its budget
    bool output = false;    // standard output is behind, or stays behind
    bool log = false;       // the log file is behind, or stays behind
    bool backlog = false;   // the main thread is behind
};

// Tells the user why reading is held: a line in the status bar, and since
// without a display nobody sees the status bar, standard error says once
// that the list is full, and says when standard output has held clients for
// more than a second, once, and again when it is read again. A flood holds
// and lets go of reading on the backlog many times a second: the notice that
// the list is catching up stays a while after the backlog has let go, rather
// than flicker.
class TFlowNotice : public QObject {
    Q_OBJECT

public:
    // Main thread. held tells what holds reading now and rows how many rows
    // the list holds; both are asked on the main thread.
    TFlowNotice(std::function<TFlowHeld()> held, std::function<std::size_t()> rows, TStatusLine statusLine);

    // Main thread: how long the notice that the list is catching up stays.
    void SetBacklogHold(std::chrono::milliseconds hold) { backlogHold_.setInterval(hold); }
    // Main thread: the echo that writes to standard output, whose progress
    // tells a slow reader from none; nullptr for none. It must outlive the
    // notice or be replaced first.
    void WatchOutputOf(const TRowEcho *echo) { echo_ = echo; }
    // Main thread, at the end: what standard output does from here on is not
    // reported.
    void StopWatchingOutput() { watchOutput_ = false; }

    // Main thread: the status bar's line for what holds reading now, or
    // empty.
    QString Text() const;
    // Main thread: puts up the line, and says on standard error what is
    // due.
    Q_INVOKABLE void Show();
    // Any thread but a connection thread (it allocates): shows the line on
    // the main thread, after the drain that asked for it; updates that come
    // while one is on its way are merged into it.
    void ShowLater();

    // Any thread, without allocating: the backlog has held reading, or let
    // it go on. The main thread, which is draining that backlog, shows it
    // with its next row or before it next sleeps.
    void BacklogHeld() { backlogHeldSinceShown_ = true; }
    bool BacklogHeldSinceShown() const { return backlogHeldSinceShown_.load(std::memory_order_relaxed); }
    // Any thread, without allocating: a connection thread found the list's
    // budget reached. The main thread says so with its next row or before
    // it next sleeps.
    void ListFullFound() { listFullSinceShown_ = true; }
    bool ListFullFoundSinceShown() const { return listFullSinceShown_.load(std::memory_order_relaxed); }

    // Main thread: says once, on standard error, that the list is full.
    void ReportListFull();
    // Main thread: the list has been cleared; a full list is reported anew.
    void ListCleared();
    // Main thread: the list has given up rows of its oldest since it was
    // last cleared, to stay within limit bytes; the line says so while
    // nothing holds reading.
    void RowsDropped(std::size_t rows, std::size_t limit)
    {
        rowsDropped_ = rows;
        droppedLimit_ = limit;
    }

private:
    // Main thread, after every change: starts or ends an episode of the
    // output holding clients.
    void WatchOutput();
    void OutputHeldLong();

    const std::function<TFlowHeld()> held_;
    const std::function<std::size_t()> rows_;
    const TStatusLine statusLine_;
    const TRowEcho *echo_ = nullptr;
    bool listFullReported_ = false;
    std::size_t rowsDropped_ = 0;
    std::size_t droppedLimit_ = 0;
    // An update is on its way to the main thread.
    std::atomic<bool> queued_{false};
    // Runs while the output holds clients and standard error has not said so.
    QTimer outputHeld_;
    bool outputHeldReported_ = false;
    // Cleared at the end: the echo let go then is not reported.
    bool watchOutput_ = true;
    // Runs while the backlog notice stays after the backlog has let go.
    QTimer backlogHold_;
    bool backlogShown_ = false;
    // Any thread: the backlog held reading after the last update.
    std::atomic<bool> backlogHeldSinceShown_{false};
    // A connection thread found the budget reached; the main thread says so.
    std::atomic<bool> listFullSinceShown_{false};
};
