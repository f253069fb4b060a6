#include <vintrel_shell/FlowNotice.h>

#include <vintrel_echo/RowEcho.h>
#include "StandardError.h"

#include <QLocale>
#include <QThread>

#include <utility>

namespace {

// How long the output may hold clients, having taken nothing, before
// standard error says so: a reader that is only slow is not worth a word.
constexpr std::chrono::milliseconds kOutputHeldNotice{1000};

// How long the notice that the list is catching up stays after the backlog
// has let reading go on.
constexpr std::chrono::milliseconds kBacklogNoticeHold{1000};

}  // namespace

TFlowNotice::TFlowNotice(std::function<TFlowHeld()> held, std::function<std::size_t()> rows, TStatusLine statusLine)
    : held_(std::move(held)), rows_(std::move(rows)), statusLine_(std::move(statusLine))
{
    outputHeld_.setSingleShot(true);
    outputHeld_.setInterval(kOutputHeldNotice);
    connect(&outputHeld_, &QTimer::timeout, this, &TFlowNotice::OutputHeldLong);
    backlogHold_.setSingleShot(true);
    backlogHold_.setInterval(kBacklogNoticeHold);
    connect(&backlogHold_, &QTimer::timeout, this, &TFlowNotice::Show);
}

QString TFlowNotice::Text() const
{
    const TFlowHeld held = held_();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (held.listFull) {
        return tr("List full: %1 rows. Clear list to receive more.")
            .arg(english.toString(static_cast<qulonglong>(rows_())));
    }
    if (held.output) {
        return tr("Receiving paused: standard output is behind.");
    }
    if (held.log) {
        return tr("Receiving paused: the log file is behind.");
    }
    if (held.backlog || backlogHold_.isActive()) {
        return tr("Receiving paused: the list is catching up.");
    }
    if (rowsDropped_ > 0) {
        return tr("%1 oldest rows dropped to stay within %2")
            .arg(english.toString(static_cast<qulonglong>(rowsDropped_)),
                 english.formattedDataSize(static_cast<qint64>(droppedLimit_), 1, QLocale::DataSizeSIFormat));
    }
    return {};
}

void TFlowNotice::Show()
{
    queued_ = false;
    if (listFullSinceShown_.exchange(false) && held_().listFull) {
        ReportListFull();
    }
    // A flood holds and releases reading on the backlog many times a second;
    // the notice stays through the gaps rather than flicker.
    // A hold that was let go before this update came counts too.
    const bool heldSince = backlogHeldSinceShown_.exchange(false);
    if (held_().backlog) {
        backlogShown_ = true;
        backlogHold_.stop();
    } else if (std::exchange(backlogShown_, false) || heldSince) {
        backlogHold_.start();
    }
    const QString text = Text();
    if (text != statusLine_.Current()) {
        statusLine_.Show(text);
    }
    WatchOutput();
}

void TFlowNotice::ShowLater()
{
    // A flood asks once a row, on the main thread, which runs the update
    // itself: an update it sees queued is still to come, and reads what
    // changed before, with no need of the exchange's barrier.
    if (queued_.load(std::memory_order_relaxed) && QThread::currentThread() == thread()) {
        return;
    }
    if (queued_.exchange(true)) {
        return;
    }
    // Called by name, so that the call travels in Qt's own event: a functor
    // made here and run on the main thread would be a hand-off through Qt's
    // queue, which ThreadSanitizer cannot see in the uninstrumented Qt.
    QMetaObject::invokeMethod(this, "Show", Qt::QueuedConnection);
}

void TFlowNotice::ReportListFull()
{
    if (!listFullReported_) {
        listFullReported_ = true;
        // Without a display nobody sees the status bar.
        TStandardError::Say(Text().toStdString());
    }
}

void TFlowNotice::ListCleared()
{
    listFullReported_ = false;
    listFullSinceShown_ = false;
}

void TFlowNotice::WatchOutput()
{
    if (!watchOutput_) {
        return;
    }
    if (held_().output) {
        if (!outputHeldReported_ && !outputHeld_.isActive()) {
            outputHeld_.start(kOutputHeldNotice);
        }
        return;
    }
    outputHeld_.stop();
    if (outputHeldReported_) {
        outputHeldReported_ = false;
        TStandardError::Say("Standard output is read again.");
    }
}

void TFlowNotice::OutputHeldLong()
{
    if (watchOutput_ && !outputHeldReported_ && held_().output) {
        // A reader that takes anything at all is reading, only slowly.
        if (echo_ != nullptr) {
            const auto quiet = std::chrono::steady_clock::now() - echo_->LastProgress();
            if (quiet < kOutputHeldNotice) {
                outputHeld_.start(std::chrono::ceil<std::chrono::milliseconds>(kOutputHeldNotice - quiet));
                return;
            }
        }
        outputHeldReported_ = true;
        TStandardError::Say("Standard output is not being read; clients wait until it is.");
    }
}
