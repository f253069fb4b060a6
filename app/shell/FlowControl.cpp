#include <vintrel_shell/FlowControl.h>

#include <vintrel_echo/RowEcho.h>
#include <vintrel_road/MemoryBudget.h>

#include <vintrel_receiver/ReadPause.h>

#include <QAbstractEventDispatcher>

#include <chrono>
#include <utility>

namespace {

// The budget is checked every so many rows: it takes the queue's lock, and
// a few rows more or less make no difference to it.
constexpr unsigned kRowsPerBudgetCheck = 64;

// How often an empty list held full looks whether the rows waiting for
// standard output have gone.
constexpr std::chrono::milliseconds kEmptyListCheck{100};

}  // namespace

TMainThreadQueue::TBacklogMarks TReceiveFlowControl::DefaultBacklogMarks()
{
    // The list takes at least four million short rows a second: 32,000
    // of them, or 8 MB of long ones, is what the main thread catches up on
    // within half a frame. Past that, lines that come faster than the list
    // takes them wait in the connections, whose threads then sleep instead
    // of keeping the main thread from a processor; on a machine with few
    // cores that is what keeps the window answering during a flood. A lower
    // mark holds streams that the main thread would keep up with: 64 of them
    // each bring a read of a few hundred lines at once, and at 8,000 they
    // were held most of the time while the main thread waited for them.
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    return {32'000, 8 * kMiB, 16'000, 4 * kMiB};
}

TReceiveFlowControl::TReceiveFlowControl(
    TIdReadPause &pause, TListSize listSize, TMemoryBudget &budget, TStatusLine statusLine, TMainThreadQueue *queue)
    : pause_(pause),
      listSize_(std::move(listSize)),
      budget_(budget),
      queue_(queue),
      notice_([this] { return Held(); }, [this] { return listSize_.rows(); }, std::move(statusLine))
{
    SetBacklogMarks(DefaultBacklogMarks());
    if (queue_ != nullptr) {
        // On the connection thread whose line reached the budget: it must
        // not allocate, nor write to standard error; the main thread says
        // so, with its next row or before it next sleeps.
        queue_->SetRoomHandler([this] {
            pause_.Hold(ListFull, TIdReadPause::TWhom::EveryConnection);
            notice_.ListFullFound();
        });
        budget_.UpdateRoom();
        if (auto *dispatcher = QAbstractEventDispatcher::instance(thread())) {
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                if (notice_.ListFullFoundSinceShown() || notice_.BacklogHeldSinceShown()) {
                    notice_.Show();
                }
                if (dropOldest_ && pause_.Held(ListFull) && !rollingListCheck_.isActive()) {
                    rollingListCheck_.start();
                }
            });
        }
    }
    echoWake_.setSingleShot(true);
    echoWake_.setInterval(0);
    connect(&echoWake_, &QTimer::timeout, this, [this] {
        echoWakeDue_ = false;
        echoWokenAt_ = std::chrono::steady_clock::now();
        if (echo_ != nullptr) {
            echo_->WakeWriter();
        }
    });
    emptyListCheck_.setSingleShot(true);
    emptyListCheck_.setInterval(kEmptyListCheck);
    connect(&emptyListCheck_, &QTimer::timeout, this, &TReceiveFlowControl::LetGoOfEmptyList);
    rollingListCheck_.setInterval(kEmptyListCheck);
    connect(&rollingListCheck_, &QTimer::timeout, this, &TReceiveFlowControl::LetGoOfRollingList);
}

TReceiveFlowControl::~TReceiveFlowControl()
{
    notice_.StopWatchingOutput();
    EchoTo(nullptr);
    LogTo(nullptr);
    budget_.SetGivesWay(nullptr);
    if (queue_ != nullptr) {
        queue_->SetBacklogMarks({}, nullptr);
        queue_->SetRoomHandler(nullptr);
    }
}

void TReceiveFlowControl::SetListBudget(std::size_t bytes)
{
    budget_.SetLimit(bytes);
}

void TReceiveFlowControl::SetDropOldestWhenFull(bool on)
{
    on = on && listSize_.dropOldest != nullptr;
    if (on == dropOldest_) {
        return;
    }
    dropOldest_ = on;
    // The rows the list can give up leave the backlog the room they take:
    // a line is held where it is queued only for what cannot go.
    budget_.SetGivesWay(dropOldest_ ? listSize_.bytes : nullptr);
    budget_.UpdateRoom();
    if (!dropOldest_) {
        rollingListCheck_.stop();
    } else if (pause_.Held(ListFull) && !LetGoOfRollingList()) {
        rollingListCheck_.start();
    }
}

std::size_t TReceiveFlowControl::TEchoSink::HeldBytes() const
{
    return flow_.echo_ != nullptr ? flow_.echo_->Buffered() : 0;
}

void TReceiveFlowControl::SetBacklogMarks(const TMainThreadQueue::TBacklogMarks &marks)
{
    if (queue_ != nullptr) {
        queue_->SetBacklogMarks(marks, [this](bool high) { BacklogChanged(high); });
    }
}

void TReceiveFlowControl::EchoTo(TRowEcho *echo)
{
    if (echo_ != nullptr) {
        echoWake_.stop();
        echoWakeDue_ = false;
        echo_->WakeWriter();
        echo_->SetOnFullChanged(nullptr);
        echo_->SetOnClosed(nullptr);
        WriterBehind(kOutputReasons, false);
    }
    echo_ = echo;
    notice_.WatchOutputOf(echo_);
    if (echo_ != nullptr) {
        echo_->SetOnFullChanged([this](bool full) { WriterBehind(kOutputReasons, full); });
        // On the echo's writer: from the first failed write no line more is
        // handled, so none more is acknowledged for a row that can never be
        // written.
        echo_->SetOnClosed([this] {
            pause_.Hold(OutputClosed, TIdReadPause::TWhom::EveryConnection);
            QMetaObject::invokeMethod(
                this, [this] { emit StandardOutputClosed(); }, Qt::QueuedConnection);
        });
    }
}

void TReceiveFlowControl::LogTo(TRowEcho *log)
{
    if (log_ != nullptr) {
        log_->SetOnFullChanged(nullptr);
        WriterBehind(kLogReasons, false);
    }
    log_ = log;
    if (log_ != nullptr) {
        log_->SetOnFullChanged([this](bool full) { WriterBehind(kLogReasons, full); });
    }
}

void TReceiveFlowControl::RowLogged(std::size_t buffered)
{
    if (log_ != nullptr) {
        CheckFarBehind(*log_, buffered, kLogReasons);
    }
}

void TReceiveFlowControl::Echo(std::string_view row)
{
    if (echo_ == nullptr) {
        return;
    }
    // The writer is woken once the rows of this turn of the event loop are
    // in, not for each: a drain brings hundreds at a time.
    const std::size_t buffered = echo_->Append(row, TRowEcho::TWake::Later);
    if (!echoWakeDue_) {
        echoWakeDue_ = true;
        const auto since = std::chrono::steady_clock::now() - echoWokenAt_;
        echoWake_.start(since >= kEchoWakeEvery ? std::chrono::milliseconds::zero()
                                                : std::chrono::ceil<std::chrono::milliseconds>(kEchoWakeEvery - since));
    }
    if (pause_.Held(ListFull)) {
        LetGoOfEmptyList();
    } else if (++rowsSinceEchoRoom_ >= kRowsPerBudgetCheck) {
        // The rows waiting for standard output count against the budget
        // too: the room left to the backlog follows them.
        rowsSinceEchoRoom_ = 0;
        budget_.UpdateRoom();
    }
    CheckFarBehind(*echo_, buffered, kOutputReasons);
}

void TReceiveFlowControl::CheckFarBehind(const TRowEcho &writer, std::size_t buffered, TBehindReasons reasons)
{
    if (buffered < kFarBehindCapacities * writer.Capacity()) {
        return;
    }
    Set(reasons.farBehind, true);
    // The writer may have caught up meanwhile, and said so before the hold
    // above came.
    if (!writer.Full()) {
        WriterBehind(reasons, false);
    }
}

// Where rows go to the echo alone the list stays empty and nobody clears it:
// a budget reached by the rows waiting for the main thread and for standard
// output is let go once they are well within it again. While they are not,
// and no row may come to look again, a timer does.
void TReceiveFlowControl::LetGoOfEmptyList()
{
    if (!pause_.Held(ListFull) || listSize_.bytes() != 0) {
        return;
    }
    if (budget_.WellWithin()) {
        emptyListCheck_.stop();
        ListCleared();
    } else if (!emptyListCheck_.isActive()) {
        emptyListCheck_.start();
    }
}

void TReceiveFlowControl::RowInserted(std::string_view row)
{
    Echo(row);
    if (notice_.BacklogHeldSinceShown()) {
        notice_.ShowLater();
    }
    // Lines read before reading stopped still arrive; the notice counts them.
    // A list that drops its oldest rows looks now and then whether that
    // lets it go.
    if (pause_.Held(ListFull)) {
        if (!dropOldest_ || ++rowsSinceBudgetCheck_ < kRowsPerBudgetCheck || !LetGoOfRollingList()) {
            notice_.ReportListFull();
            notice_.ShowLater();
        }
        return;
    }
    if (++rowsSinceBudgetCheck_ >= kRowsPerBudgetCheck) {
        CheckListBudget();
    }
}

void TReceiveFlowControl::ListCleared()
{
    rowsSinceBudgetCheck_ = 0;
    notice_.ListCleared();
    rollingListCheck_.stop();
    // Rows a save or a log let go of are no clear of the list.
    if (rowsDropped_ > 0 && listSize_.rows() == 0) {
        rowsDropped_ = 0;
        notice_.RowsDropped(0, budget_.Limit());
        notice_.ShowLater();
    }
    // The room first: a connection thread that finds the old one taken
    // holds reading before this lets it go, not after.
    budget_.UpdateRoom();
    // The rows still waiting come in first, and count from then on.
    Set(ListFull, false);
}

void TReceiveFlowControl::WriterBehind(TBehindReasons reasons, bool behind)
{
    if (pause_.Held(reasons.behind) != behind) {
        pause_.Set(reasons.behind, behind, Whom(reasons.behind));
    }
    if (!behind && pause_.Held(reasons.farBehind)) {
        pause_.Set(reasons.farBehind, false, Whom(reasons.farBehind));
    }
    notice_.ShowLater();
}

void TReceiveFlowControl::BacklogChanged(bool high)
{
    // A connection thread that took the backlog past its mark must not
    // allocate to say so; the main thread, which is draining that backlog,
    // puts up the notice.
    pause_.Set(Backlog, high, Whom(Backlog));
    notice_.BacklogHeld();
}

void TReceiveFlowControl::CheckListBudget()
{
    rowsSinceBudgetCheck_ = 0;
    if (pause_.Held(ListFull)) {
        return;
    }
    if (!budget_.Reached()) {
        budget_.UpdateRoom();
        return;
    }
    if (dropOldest_ && DropToFit()) {
        return;
    }
    Set(ListFull, true);
    notice_.ReportListFull();
    if (dropOldest_) {
        rollingListCheck_.start();
    }
}

bool TReceiveFlowControl::DropToFit()
{
    std::size_t dropped = 0;
    while (budget_.Reached()) {
        const std::size_t rows = listSize_.dropOldest();
        if (rows == 0) {
            break;
        }
        dropped += rows;
    }
    if (dropped > 0) {
        rowsDropped_ += dropped;
        notice_.RowsDropped(rowsDropped_, budget_.Limit());
        notice_.ShowLater();
    }
    budget_.UpdateRoom();
    return !budget_.Reached();
}

bool TReceiveFlowControl::LetGoOfRollingList()
{
    rowsSinceBudgetCheck_ = 0;
    if (!dropOldest_ || !pause_.Held(ListFull) || !DropToFit()) {
        return false;
    }
    rollingListCheck_.stop();
    Set(ListFull, false);
    return true;
}

void TReceiveFlowControl::Set(TReason reason, bool held)
{
    if (pause_.Held(reason) == held) {
        return;
    }
    pause_.Set(reason, held, Whom(reason));
    notice_.Show();
}

// A client that waits for each reply is not held for the streams that fill
// the backlog or keep the output busy: among hundreds of busy threads, the
// main thread or the output's may be kept from a processor for a while. A
// full list, or an output that stays behind, holds everyone.
TIdReadPause::TWhom TReceiveFlowControl::Whom(TReason reason)
{
    const bool streams = reason == Backlog || reason == OutputBehind || reason == LogBehind;
    return streams ? TIdReadPause::TWhom::StreamingConnections : TIdReadPause::TWhom::EveryConnection;
}

TFlowHeld TReceiveFlowControl::Held() const
{
    return {pause_.Held(ListFull),
            pause_.Held(OutputBehind | OutputFarBehind),
            pause_.Held(LogBehind | LogFarBehind),
            pause_.Held(Backlog)};
}
