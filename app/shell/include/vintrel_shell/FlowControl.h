#pragma once

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_road/RowSink.h>
#include <vintrel_shell/FlowNotice.h>

#include <vintrel_receiver/ReadPause.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

class TIdReadPause;
class TMemoryBudget;
class TRowEcho;

// What the flow control reads of the list: the rows it holds, and the memory
// they take (an empty list held full is let go); and how it gives up its
// oldest rows, a block of them, returning how many went (0 while none can
// go), null for a list that never does. Main thread.
struct TListSize {
    std::function<std::size_t()> rows;
    std::function<std::size_t()> bytes;
    std::function<std::size_t()> dropOldest;
};

// Keeps the memory that received lines take bounded without losing any. When
// the lines waiting for the main thread pass the backlog's high mark, the
// receiver holds back reading on the connections that stream; when the list,
// the rows waiting for standard output and that backlog reach the list's
// budget, on every connection. The budget
// is checked where a line is queued, so that it holds while the main thread
// is busy, clients that wait for each reply included. Their
// clients wait, and TCP slows them. Reading goes on once the backlog has
// drained below its low mark, or once the list has been cleared. A list that
// drops its oldest rows when full gives them up instead, a block at a time,
// and holds no client while that keeps it within the budget. The row
// echo of a run without a display holds reading back as well while standard
// output is behind, and a log file's writer while it is. While reading is
// held the status bar says why, and standard error what nobody sees there
// without a display (TFlowNotice).
//
// Each entry point says on which thread it is called; none asks which
// thread it is on.
class TReceiveFlowControl : public QObject {
    Q_OBJECT

public:
    // What holds reading back; bits of the receiver's read pause.
    enum TReason : unsigned {
        Backlog = 1,          // the main thread is behind
        ListFull = 2,         // the list has reached its budget
        OutputBehind = 4,     // standard output, where rows are echoed, is behind
        OutputFarBehind = 8,  // and stays behind
        OutputClosed = 16,    // standard output's reader has gone: nothing more is acknowledged
        LogBehind = 32,       // the log file, where rows are logged, is behind
        LogFarBehind = 64,    // and stays behind
    };

    // A few milliseconds of drains, or 8 MB, whichever comes first.
    static TMainThreadQueue::TBacklogMarks DefaultBacklogMarks();

    // The echo is far behind once the bytes it holds reach this many times its
    // capacity: not only for a moment.
    static constexpr std::size_t kFarBehindCapacities = 4;

    // Main thread. The budget counts what the list, the echo and the backlog
    // hold; queue may be null (nothing is queued then). Both must outlive
    // the flow control.
    TReceiveFlowControl(TIdReadPause &pause,
                        TListSize listSize,
                        TMemoryBudget &budget,
                        TStatusLine statusLine,
                        TMainThreadQueue *queue);
    ~TReceiveFlowControl() override;

    // Main thread; settings that tests set small.
    void SetBacklogMarks(const TMainThreadQueue::TBacklogMarks &marks);
    void SetListBudget(std::size_t bytes);
    void SetBacklogNoticeHold(std::chrono::milliseconds hold) { notice_.SetBacklogHold(hold); }

    // Main thread: whether the list, having reached the budget, gives up its
    // oldest rows rather than hold every client until it is cleared. Off
    // by default. While it cannot give up enough (a save or a log still
    // reads them, or only its newest rows are left), it holds them as off.
    void SetDropOldestWhenFull(bool on);
    bool DropOldestWhenFull() const { return dropOldest_; }
    // Main thread: the rows it gave up since it was last cleared.
    std::size_t RowsDropped() const { return rowsDropped_; }

    // Main thread, before the first row: every row from then on is also
    // appended to echo, which must outlive the flow control or be replaced
    // first. While the echo is full the connections that stream are held;
    // while it is far behind, every one, until it has caught up again.
    // nullptr stops the echo.
    void EchoTo(TRowEcho *echo);

    // Main thread, after every row inserted into the list: echoes the row,
    // and checks the list's budget now and then. After the list has been
    // cleared, ListCleared.
    void RowInserted(std::string_view row);
    void ListCleared();

    // Main thread: while the writer of a log file is full the connections
    // that stream are held, while it is far behind every one, as for the
    // echo. log must outlive the flow control or be replaced first; nullptr
    // stops watching.
    void LogTo(TRowEcho *log);
    // Main thread, after a row went to the log: buffered is what the log
    // holds then.
    void RowLogged(std::size_t buffered);

    // Main thread: appends a row to the echo alone, if there is one.
    void Echo(std::string_view row);
    // The echo as a sink of the road: each row goes to standard output, and
    // what waits there counts against the budget.
    TRowSink &EchoSink() { return echoSink_; }

    // Main thread: the status bar's line for the reasons held now, or empty.
    QString NoticeText() const { return notice_.Text(); }

signals:
    // Standard output's reader has gone: every connection is held from the
    // moment the echo saw it, and the run is to end.
    void StandardOutputClosed();

private:
    class TEchoSink : public TRowSink {
    public:
        explicit TEchoSink(TReceiveFlowControl &flow) : flow_(flow) {}
        void RowReceived(const TReceivedRow &row) override { flow_.Echo(row.Text); }
        std::size_t HeldBytes() const override;

    private:
        TReceiveFlowControl &flow_;
    };

    // A writer of rows, the echo or the log, and what it holds reading for:
    // while it is behind, and while it stays behind.
    struct TBehindReasons {
        TReason behind;
        TReason farBehind;
    };
    static constexpr TBehindReasons kOutputReasons{OutputBehind, OutputFarBehind};
    static constexpr TBehindReasons kLogReasons{LogBehind, LogFarBehind};

    // The writer's thread, or the main thread appending to it: the writer
    // has become full, or has room again.
    void WriterBehind(TBehindReasons reasons, bool behind);
    // Any thread, without allocating: a producer took the backlog past its
    // high mark, or a drain took it below its low marks. The main thread
    // shows the notice with its next row or before it next sleeps.
    void BacklogChanged(bool high);
    // Main thread, after a row went to writer, which holds buffered bytes
    // then: holds every connection once that is far more than it takes.
    void CheckFarBehind(const TRowEcho &writer, std::size_t buffered, TBehindReasons reasons);
    void CheckListBudget();
    // Main thread: gives up the list's oldest rows while the budget is
    // reached and rows can go; whether it is within the budget then.
    bool DropToFit();
    // Main thread: lets a list held full go once dropping its oldest rows
    // has brought it within the budget; whether it did.
    bool LetGoOfRollingList();
    // Main thread: lets a full list go that is empty, once what waits for
    // the main thread and for standard output is well within the budget.
    void LetGoOfEmptyList();
    // Main thread.
    void Set(TReason reason, bool held);
    // Whom a reason holds: the streams, or every connection.
    static TIdReadPause::TWhom Whom(TReason reason);
    // What the notice tells of the reasons held now.
    TFlowHeld Held() const;

    TIdReadPause &pause_;
    TListSize listSize_;
    TMemoryBudget &budget_;
    TMainThreadQueue *queue_;
    TRowEcho *echo_ = nullptr;
    TRowEcho *log_ = nullptr;
    TEchoSink echoSink_{*this};
    unsigned rowsSinceBudgetCheck_ = 0;
    unsigned rowsSinceEchoRoom_ = 0;
    TFlowNotice notice_;
    // Wakes the echo's writer at the next turn of the event loop.
    QTimer echoWake_;
    // echoWake_ is running: asked per row, cheaper than asking the timer.
    bool echoWakeDue_ = false;
    static constexpr std::chrono::milliseconds kEchoWakeEvery{1};
    std::chrono::steady_clock::time_point echoWokenAt_;
    // Runs while an empty list is held full.
    QTimer emptyListCheck_;
    bool dropOldest_ = false;
    std::size_t rowsDropped_ = 0;
    // Runs while a list that drops its oldest rows is held full.
    QTimer rollingListCheck_;
};
