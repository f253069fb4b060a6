#pragma once

#include "MainThreadQueue.h"

#include <QObject>

#include <atomic>
#include <cstddef>

class QStatusBar;
class TIdReadPause;
class TMemoLines;

// Keeps the memory that received lines take bounded without losing any. When
// the lines waiting for the main thread pass the backlog's high mark, the
// receiver holds back reading on the connections that stream; when the list
// and that backlog reach the list's budget, on every connection. Their
// clients wait, and TCP slows them. Reading goes on once the backlog has
// drained below its low mark, or once the list has been cleared. While
// reading is held the status bar says why.
class TReceiveFlowControl : public QObject {
    Q_OBJECT

public:
    // What holds reading back; bits of the receiver's read pause.
    enum TReason : unsigned {
        Backlog = 1,          // the main thread is behind
        ListFull = 2,         // the list has reached its budget
        OutputBehind = 4,     // standard output, where rows are echoed, is behind
        OutputFarBehind = 8,  // and stays behind
    };

    // About a second of drains, or 64 MB, whichever comes first.
    static TMainThreadQueue::TBacklogMarks DefaultBacklogMarks();
    // Half of the smallest of the machine's memory, the process's cgroup
    // memory limit, and its RLIMIT_AS and RLIMIT_DATA.
    static std::size_t DefaultListBudget();

    // Main thread. queue may be null (nothing is queued then).
    TReceiveFlowControl(TIdReadPause &pause, TMemoLines &lines, QStatusBar &statusBar, TMainThreadQueue *queue);
    ~TReceiveFlowControl() override;

    // Main thread; settings that tests set small.
    void SetBacklogMarks(const TMainThreadQueue::TBacklogMarks &marks);
    void SetListBudget(std::size_t bytes) { listBudget_ = bytes; }

    // Main thread, after every row inserted into the list, and after the
    // list has been cleared.
    void RowInserted();
    void ListCleared();

    // Any thread. Behind holds the connections that stream; far behind
    // holds every one, until the output has caught up again.
    void SetOutputBehind(bool behind);
    // Main thread.
    void SetOutputFarBehind();

    // Main thread: the status bar's line for the reasons held now, or empty.
    QString NoticeText() const;

private:
    void CheckListBudget();
    void Set(TReason reason, bool held);
    void ShowNotice();
    void ShowNoticeLater();

    TIdReadPause &pause_;
    TMemoLines &lines_;
    QStatusBar &statusBar_;
    TMainThreadQueue *queue_;
    std::size_t listBudget_;
    unsigned rowsSinceBudgetCheck_ = 0;
    bool listFullReported_ = false;
    // A notice update is on its way to the main thread.
    std::atomic<bool> noticeQueued_{false};
};
