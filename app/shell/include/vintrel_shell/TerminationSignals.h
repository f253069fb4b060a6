#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP end the tool as closing its window does: the
// main loop ends, the window is destroyed, the receiver closes every
// connection, and the process exits with status 0. The handler only writes
// the signal's number to a pipe; the main loop reads it and asks the
// application to quit (the self-pipe pattern). A second SIGINT once closing
// has begun ends the process at once with status 130, for a user who will
// not wait. Where the close has something to give up instead (GiveUpThrough),
// a second SIGINT or SIGTERM makes it give up, and the status after a second
// SIGINT is 130 all the same. A signal that was ignored when the program started (SIGINT in a
// background job, SIGHUP under nohup) stays ignored; SIGTERM is always taken.
class TTerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TTerminationSignals(QObject *parent = nullptr);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals &) = delete;
    TTerminationSignals &operator=(const TTerminationSignals &) = delete;

    // From now on SIGINT ends the process at once: the close has begun.
    static void ClosingBegins();

    // Main thread: a second SIGINT or SIGTERM writes eight bytes to fd (an
    // eventfd counter) instead of ending the process; -1 undoes it. fd must
    // stay open for as long as it is set.
    static void GiveUpThrough(int fd);

    // The process's exit status once the close is done: 130 after a second
    // SIGINT, else 0.
    static int ExitStatus();

private:
    void Arrived();

    QSocketNotifier *notifier_ = nullptr;
};
