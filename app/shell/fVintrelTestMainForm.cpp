#include <vintrel_shell/fVintrelTestMainForm.h>

#include <vintrel_connections/ConnectionSink.h>
#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_connections/FaultControls.h>
#include <vintrel_connections/GapMarks.h>
#include <vintrel_echo/RowEcho.h>
#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/ListRows.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/FlowControl.h>
#include <vintrel_shell/TerminationSignals.h>
#include "AppIcon.h"
#include "FittedText.h"
#include "NoRepeatButton.h"
#include "RowSinks.h"
#include "StandardError.h"
#include "StatusNotices.h"
#include "StatusSummary.h"

#include <vintrel_receiver/SplitSetUp.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

TVintrelTestMainForm *VintrelTestMainForm = nullptr;

namespace {

// Long enough to read, short enough not to stand for the list's state.
constexpr int kCopyTooLargeShownMs = 5000;
// Long enough to read the file's name.
constexpr int kSavedShownMs = 10000;

}  // namespace

TVintrelTestMainForm::TVintrelTestMainForm(TMainThreadQueue &queue, std::uint16_t splitPort, QWidget *parent)
    : TVintrelTestMainForm(queue, splitPort, {}, {}, parent)
{
}

TVintrelTestMainForm::TVintrelTestMainForm(TMainThreadQueue &queue,
                                           std::uint16_t splitPort,
                                           std::vector<TIdSocketHandle> bindings,
                                           const std::function<void(TIdFaults &)> &setFaults,
                                           QWidget *parent)
    : QWidget(parent), queue_(queue), road_(queue)
{
    setWindowTitle(tr("Vintrel plugin test"));
    setWindowIcon(VintrelTestIcon());
    resize(640, 480);

    // Created in this order, the button comes before the list in the focus
    // chain; the bars never take the focus.
    auto *panel = new QFrame(this);
    panel->setFixedHeight(33);
    Panel1 = panel;

    ClearResultsBtn = new TNoRepeatButton(tr("Clear list"), Panel1);
    ClearResultsBtn->setGeometry(8, 5, 80, 22);
    // Enter clicks it too, not only Space, although it is not in a dialog.
    ClearResultsBtn->setAutoDefault(true);
    // Clearing cannot be undone: a key meant for another window, or one
    // still held down after a box closed, must not reach the button. A click
    // leaves the focus where it was, so only Tab puts the focus here.
    ClearResultsBtn->setFocusPolicy(Qt::TabFocus);
    connect(ClearResultsBtn, &QPushButton::clicked, this, [this] {
        RunHandler([this] { ClearResultsBtnClick(ClearResultsBtn); });
    });

    StatusBar1 = new TFittedStatusBar(this);
    StatusBar1->setFixedHeight(22);
    StatusBar1->setSizeGripEnabled(true);

    ReceivedDataList = new TMemo(this);
    // What a screen reader announces; the button's name is its text.
    ReceivedDataList->setAccessibleName(tr("Received lines"));
    ReceivedDataList->setAccessibleDescription(tr("Every line received from the plug-in, newest at the top"));
    ReceivedDataList->SetConnectionFacts(&connections_);
    setTabOrder(ClearResultsBtn, ReceivedDataList);
    // The window opens with the focus on the list, where a key changes
    // nothing.
    ReceivedDataList->setFocus();

    finder_ = std::make_unique<TRowFinder>(*ReceivedDataList);
    FindBar = new TFindBar(*ReceivedDataList, *finder_, this);
    addAction(FindBar->FindAction());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(ReceivedDataList, 1);
    layout->addWidget(FindBar);
    layout->addWidget(StatusBar1);

    SetUpReceiver(splitPort, std::move(bindings));
    SetUpRoad();
    SetUpCommands();
    SetUpConnections();
    if (setFaults) {
        setFaults(SplitsReceiver->Faults);
        Faults->ShowReceiverFaults();
    }

    try {
        FormCreate(this);
    } catch (...) {
        FormDestroy(this);
        throw;
    }
}

void TVintrelTestMainForm::SetUpReceiver(std::uint16_t splitPort, std::vector<TIdSocketHandle> bindings)
{
    // With a display the list is drawn once a frame: a steady stream of
    // lines is handed to it once a frame too, a little after the frame
    // before, so that the drain comes when the view may draw again.
    // Offscreen there are no frames to wait for.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        constexpr std::chrono::milliseconds kAfterTheFrame{1};
        queue_.SetTrickleWait(std::chrono::milliseconds(ReceivedDataList->FrameInterval()) + kAfterTheFrame);
    }

    SplitsReceiver = std::make_unique<TIdCmdTCPServer>();
    SetUpSplitServer(*SplitsReceiver,
                     splitPort,
                     std::bind_front(&TVintrelTestMainForm::SplitsReceiverBeforeCommandHandler, this),
                     std::bind_front(&TVintrelTestMainForm::SplitReceivedCommandHandler, this));
    SplitsReceiver->Bindings = std::move(bindings);
    SplitsReceiver->OnConnect = std::bind_front(&TVintrelTestMainForm::SplitsReceiverConnect, this);
    SplitsReceiver->OnDisconnect = std::bind_front(&TVintrelTestMainForm::SplitsReceiverDisconnect, this);
    // A connection thread collects the lines of a read and queues them
    // together, before their replies go out.
    SplitsReceiver->OnBeforeReplies = [this](TIdContext & /*AContext*/) { road_.PushCollected(); };
    // A quiet connection holds nothing that depends on the lines it sent.
    SplitsReceiver->OnIdle = [](TIdContext & /*AContext*/) { TMainThreadQueue::GiveBackProducerStorage(); };
    SplitsReceiver->OnShortageReport = [](const std::string &line) { TStandardError::Say(line); };
}

// The road of a row: into the list, with the flow control counting it
// against the budget; a log joins it while one runs.
void TVintrelTestMainForm::SetUpRoad()
{
    const TMemoLines &lines = ReceivedDataList->Lines();
    flowControl_ = std::make_unique<TReceiveFlowControl>(
        SplitsReceiver->ReadPause,
        TListSize{[&lines] { return static_cast<std::size_t>(lines.Count()); },
                  [this, &lines] {
                      return lines.MemoryBytes() + TMemoLines::ReadyBytes() + (finder_ ? finder_->MemoryBytes() : 0);
                  },
                  [this] { return ReceivedDataList->Lines().DropOldestRows(); }},
        road_.Budget(),
        TStatusLine{[this] { return StatusBar1->currentMessage(); },
                    [this](const QString &text) {
                        if (text.isEmpty()) {
                            StatusBar1->clearMessage();
                        } else {
                            StatusBar1->showMessage(text);
                        }
                    }},
        &queue_);
    notices_ = std::make_unique<TStatusNotices>(
        *StatusBar1, [this] { return flowControl_ != nullptr ? flowControl_->NoticeText() : QString(); });
    const auto viewHeld = [this] {
        notices_->ViewHeld(ReceivedDataList->KeptStill() ? std::optional(ReceivedDataList->HeldArrivals())
                                                         : std::nullopt);
    };
    connect(ReceivedDataList, &TMemo::KeptStillChanged, this, viewHeld);
    connect(ReceivedDataList, &TMemo::HeldArrivalsChanged, this, viewHeld);

    // Before the list's: the list stores each row with the gap the log
    // finds since the row of its connection before it.
    connectionSink_ = std::make_unique<TConnectionSink>(connections_, lines.Store());
    road_.AddSink(*connectionSink_);
    listSink_ = std::make_unique<TListSink>(*ReceivedDataList, connections_, *flowControl_, *notices_);
    road_.AddSink(*listSink_);
    // A filter's index of the rows it shows counts against the budget too.
    filterIndexBytes_ = std::make_unique<TFilterIndexBytes>(*finder_);
    road_.Budget().Add(*filterIndexBytes_);
    // A copy shares the list's budget: it takes what the rows leave, so that
    // a full list and a copy of it stay within the budget and a little more.
    road_.Budget().WatchLimit([this](std::size_t limit) { ReceivedDataList->SetCopyBudget(limit); });
    connect(ReceivedDataList, &TMemo::CopyTooLarge, this, [this](std::size_t length) {
        constexpr std::size_t kMegabyte = 1000000;
        StatusBar1->showMessage(tr("Selection too large to copy: %1 MB; save the rows instead")
                                    .arg(static_cast<qulonglong>((length + kMegabyte - 1) / kMegabyte)),
                                kCopyTooLargeShownMs);
    });
}

// "Save Rows…" and "Log to File…" in the list's context menu, and what the
// status bar says beside the notices.
void TVintrelTestMainForm::SetUpCommands()
{
    SaveRows = new TSaveRowsCommand(*ReceivedDataList, *this);
    SaveRows->SetPeers([this](std::uint32_t connection) {
        const TConnectionLog::TConnection *found = connections_.Find(connection);
        return found != nullptr ? TConnectionLog::PeerText(*found).toStdString() : std::string();
    });
    ReceivedDataList->AddMenuAction(SaveRows->Action());
    // Rows that a save kept through a clear count against the list's budget
    // until it ends; then they are gone, as after a clear.
    connect(SaveRows, &TSaveRowsCommand::Ended, this, [this](bool /*saved*/, bool rowsLetGo) {
        if (rowsLetGo) {
            flowControl_->ListCleared();
        }
    });

    connect(SaveRows, &TSaveRowsCommand::Saved, this, [this](std::size_t rows, const QString &path) {
        StatusBar1->showMessage(TSaveRowsCommand::SavedText(rows, path), kSavedShownMs);
    });

    LogToFile = new TLogToFileCommand(*ReceivedDataList, *this);
    ReceivedDataList->AddMenuAction(LogToFile->Action());
    connect(LogToFile, &TLogToFileCommand::Started, this, [this](TRowLog &log) {
        flowControl_->LogTo(log.Echo());
        logSink_ = std::make_unique<TLogSink>(log, *flowControl_);
        road_.AddSink(*logSink_);
        // A second signal once the close has begun gives the log up, however
        // early in the close it comes, so that the close still ends by
        // saying how many rows the log did not get.
        if (log.Echo() != nullptr) {
            TTerminationSignals::GiveUpThrough(log.Echo()->GiveUpDescriptor());
        }
    });
    connect(LogToFile, &TLogToFileCommand::Ending, this, [this](TRowLog & /*log*/) {
        TTerminationSignals::GiveUpThrough(-1);
        if (logSink_ != nullptr) {
            road_.RemoveSink(*logSink_);
            logSink_.reset();
        }
        if (flowControl_ != nullptr) {
            flowControl_->LogTo(nullptr);
        }
    });
    connect(LogToFile, &TLogToFileCommand::RowsLetGo, this, [this] { flowControl_->ListCleared(); });

    DropOldestWhenFull = new QAction(tr("When Full: Drop Oldest Rows"), this);
    DropOldestWhenFull->setCheckable(true);
    connect(DropOldestWhenFull, &QAction::toggled, this, [this](bool on) { flowControl_->SetDropOldestWhenFull(on); });
    ReceivedDataList->AddMenuAction(DropOldestWhenFull);

    summary_ = std::make_unique<TStatusSummary>(
        *StatusBar1, *ReceivedDataList, road_, connections_, *SplitsReceiver, *LogToFile, *notices_);
}

// "Connections" below "Show Details", Ctrl+K: the panel of connections, and
// showing only one connection's rows as one more condition of the find's.
void TVintrelTestMainForm::SetUpConnections()
{
    ConnectionsPanel = new TConnectionsView(connections_, this);
    ConnectionsPanel->hide();
    ReceivedDataList->AddMenuAction(ConnectionsPanel->ToggleAction());

    Faults = new TFaultControls(
        *SplitsReceiver, [this] { return ConnectionsPanel->SelectedConnection(); }, this);
    ConnectionsPanel->AddFaultControls(*Faults);
    ReceivedDataList->AddMenuAction(Faults->Menu()->menuAction());
    // Beside the summary, not among the notices that take turns: a fault
    // left on is never out of sight. Only while one is on.
    connect(Faults, &TFaultControls::Changed, this, [this](const QString &summary) {
        if (summary.isEmpty()) {
            delete FaultsLine;
            FaultsLine = nullptr;
            return;
        }
        if (FaultsLine == nullptr) {
            FaultsLine = new QLabel(StatusBar1);
            FaultsLine->setAccessibleName(tr("Faults"));
            StatusBar1->addPermanentWidget(FaultsLine);
        }
        FaultsLine->setText(summary);
    });
    connect(ConnectionsPanel->ToggleAction(), &QAction::toggled, this, [this](bool on) {
        if (on) {
            PlaceConnectionsPanel();
        }
        ConnectionsPanel->setVisible(on);
        if (on) {
            ConnectionsPanel->Table()->setFocus();
        } else {
            ReceivedDataList->setFocus();
        }
    });
    connect(ConnectionsPanel, &TConnectionsView::OnlyConnectionChanged, this, [this](std::uint32_t connection) {
        finder_->SetOnlyConnection(connection);
    });
    gapMarks_ = std::make_unique<TGapMarks>(ReceivedDataList->Lines().Store());
    connect(ConnectionsPanel, &TConnectionsView::MarkGapsOver, this, [this](std::uint32_t ms) {
        gapMarks_->SetOverMs(ms);
        ReceivedDataList->SetRowMarks(ms > 0 ? gapMarks_.get() : nullptr);
    });
    connect(ConnectionsPanel, &TConnectionsView::GoToRow, this, [this](std::size_t stored) {
        TListRows rows(*ReceivedDataList);
        if (stored < rows.Rows().Count() && rows.Shows(stored)) {
            rows.Select(stored, 0, 0);
        }
    });
}

void TVintrelTestMainForm::PlaceConnectionsPanel()
{
    if (splitter_ != nullptr) {
        return;
    }
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    // The list's old place in the layout is the caller's to delete.
    delete layout()->replaceWidget(ReceivedDataList, splitter_);
    splitter_->addWidget(ReceivedDataList);
    splitter_->addWidget(ConnectionsPanel);
    // The list keeps the rest.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    // Half the window, at most what the panel's columns take.
    constexpr int kWidestPanel = 900;
    const int panel = std::min(width() / 2, kWidestPanel);
    splitter_->setSizes({width() - panel, panel});
    ReceivedDataList->show();
}

TVintrelTestMainForm::~TVintrelTestMainForm()
{
    // While the list and the receiver still exist.
    FormDestroy(this);
    ReceivedDataList->SetRowMarks(nullptr);
    EndLog();
    road_.SetSinks({});
    // The echo outlives the window, and must not reach the receiver after
    // it: the flow control lets it go.
    flowControl_.reset();
    // No connection thread is left to queue more; insertions still pending
    // would reach a list that is about to go, so they are dropped unseen.
    queue_.Discard();
}

void TVintrelTestMainForm::SplitsReceiverConnect(TIdContext &AContext)
{
    road_.Opened(AContext);
}

void TVintrelTestMainForm::SplitsReceiverDisconnect(TIdContext &AContext)
{
    road_.Closed(AContext);
}

void TVintrelTestMainForm::SplitsReceiverBeforeCommandHandler(TIdCmdTCPServer & /*ASender*/,
                                                              std::string &AData,
                                                              TIdContext & /*AContext*/)
{
    // Every line becomes the "Split" command, whatever its first word.
    MakeSplitCommand(AData);
}

void TVintrelTestMainForm::SplitReceivedCommandHandler(TIdCommand &ASender)
{
    // The line is queued with its own copy of the text, its arrival time and
    // connection, and reaches the list only when it runs on the main thread.
    // It never waits for the main thread: switching the receiver off waits
    // for this thread with the main loop stopped. It joins the queue with
    // the other lines of its read, at the latest just before their replies
    // are written (OnBeforeReplies).
    road_.Received(ASender.Context, ASender.UnparsedParams);
}

void TVintrelTestMainForm::EndLog()
{
    if (LogToFile == nullptr) {
        return;
    }
    if (LogToFile->Running() != nullptr) {
        road_.HandOnQueued();
    }
    // The log that runs, and any stopped one still being written; a second
    // SIGTERM or Ctrl+C gives up what is left, and the count is said all the
    // same.
    for (const auto &[path, notLogged] : LogToFile->EndAll(&TTerminationSignals::GiveUpThrough)) {
        if (notLogged > 0) {
            TStandardError::Say("VintrelTest: " + std::to_string(notLogged) + " acknowledged " +
                                (notLogged == 1 ? "row was" : "rows were") + " not logged to " +
                                QFile::encodeName(path).toStdString() + ".");
        }
    }
}

void TVintrelTestMainForm::FormCreate(QObject * /*Sender*/)
{
    SplitsReceiver->SetActive(true);
}

void TVintrelTestMainForm::FormDestroy(QObject * /*Sender*/)
{
    SplitsReceiver->SetActive(false);
}

void TVintrelTestMainForm::ClearResultsBtnClick(QObject * /*Sender*/)
{
    ReceivedDataList->Lines().Clear();
    road_.Cleared();
    // The summary says at once that the list is empty, not a second later.
    summary_->Refresh();
}

// Closing ends the main loop, and the window stays on the screen until the
// program entry destroys it, once the receiver has closed every connection.
void TVintrelTestMainForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    QCoreApplication::quit();
}

// Scroll Lock keeps the list's view still wherever the focus is in the
// window: a key the button or the find bar leave alone comes here.
void TVintrelTestMainForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_ScrollLock && event->modifiers() == Qt::NoModifier) {
        ReceivedDataList->KeepViewStillAction()->toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}
