#pragma once

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_shell/FlowControl.h>

#include <vintrel_road/RowRoad.h>

#include <vintrel_receiver/CmdTCPServer.h>
#include <vintrel_receiver/Faults.h>

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QObject;
class QPushButton;
class QSplitter;
class QStatusBar;
class TConnectionSink;
class TGapMarks;
class TConnectionsView;
class TFaultControls;
class TFilterIndexBytes;
class TFindBar;
class TListSink;
class TLogSink;
class TLogToFileCommand;
class TMainThreadQueue;
class TMemo;
class TRowFinder;
class TSaveRowsCommand;
class TStatusNotices;
class TStatusSummary;

// The one window: a bar with the "Clear list" button, the list of received
// lines, newest at the top, and an empty status bar. The split receiver
// listens for exactly as long as the window exists.
class TVintrelTestMainForm : public QWidget {
    Q_OBJECT

public:
    // Switches the receiver on, on splitPort (0: any free port), and raises
    // if it cannot; the window is then not made. Received lines reach the
    // list through queue, which must outlive the window.
    explicit TVintrelTestMainForm(TMainThreadQueue &queue, std::uint16_t splitPort = 50499, QWidget *parent = nullptr);
    // The same, listening only on the addresses of bindings (every address
    // of both families when it is empty), all on splitPort. setFaults, if
    // given, switches the receiver's faults before it listens, so that the
    // first client meets them; the controls and the status bar show them
    // from the start.
    TVintrelTestMainForm(TMainThreadQueue &queue,
                         std::uint16_t splitPort,
                         std::vector<TIdSocketHandle> bindings,
                         const std::function<void(TIdFaults &)> &setFaults = {},
                         QWidget *parent = nullptr);
    ~TVintrelTestMainForm() override;

    QWidget *Panel1;
    QStatusBar *StatusBar1;
    TMemo *ReceivedDataList;
    QPushButton *ClearResultsBtn;
    // Under the list, hidden until Ctrl+F.
    TFindBar *FindBar = nullptr;
    // "Save Rows…" in the list's context menu, Ctrl+S.
    TSaveRowsCommand *SaveRows = nullptr;
    // "Log to File…" below it, Ctrl+L.
    TLogToFileCommand *LogToFile = nullptr;
    // "When Full: Drop Oldest Rows" below it, checkable, off: whether the
    // list, once full, gives up its oldest rows rather than hold every
    // client until it is cleared. Not remembered.
    QAction *DropOldestWhenFull = nullptr;
    // Beside the list once "Connections" (Ctrl+K) first shows it, in a
    // splitter with it; until then the list is where it always was.
    TConnectionsView *ConnectionsPanel = nullptr;
    // The faults the receiver makes on purpose: the panel's own controls,
    // and "Faults" in the list's context menu; while any is on, the status
    // bar says so in FaultsLine, which exists only then.
    TFaultControls *Faults = nullptr;
    QLabel *FaultsLine = nullptr;
    std::unique_ptr<TIdCmdTCPServer> SplitsReceiver;

    // Connection threads.
    void SplitsReceiverConnect(TIdContext &AContext);
    void SplitsReceiverDisconnect(TIdContext &AContext);
    void SplitsReceiverBeforeCommandHandler(TIdCmdTCPServer &ASender, std::string &AData, TIdContext &AContext);
    void SplitReceivedCommandHandler(TIdCommand &ASender);

    // Main thread.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void ClearResultsBtnClick(QObject *Sender);

    // Holds reading back while the list, the backlog or the echo is behind,
    // and feeds the echo.
    TReceiveFlowControl &FlowControl() { return *flowControl_; }

    // The road of every received row to the list and whatever else keeps
    // rows: the program entry sends them to standard output alone without a
    // display (SetSinks), and hands on the lines still queued at the close.
    TRowRoad &Road() { return road_; }

    // Main thread: the status bar's standing messages.
    TStatusNotices &Notices() { return *notices_; }

    // Main thread: every connection the receiver has accepted.
    const TConnectionLog &Connections() const { return connections_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The constructor's parts, in order.
    void SetUpReceiver(std::uint16_t splitPort, std::vector<TIdSocketHandle> bindings);
    void SetUpRoad();
    void SetUpCommands();
    void SetUpConnections();
    // Puts the list and the connections panel in a splitter, once.
    void PlaceConnectionsPanel();
    // Main thread, once the receiver is off: the lines still queued were
    // acknowledged, so they reach the log before it ends; then it ends, and
    // standard error says how many rows it did not get.
    void EndLog();

    TMainThreadQueue &queue_;
    TRowRoad road_;
    std::unique_ptr<TReceiveFlowControl> flowControl_;
    std::unique_ptr<TStatusNotices> notices_;
    TConnectionLog connections_;
    // Goes before the list does: it is hooked into it.
    std::unique_ptr<TRowFinder> finder_;
    std::unique_ptr<TFilterIndexBytes> filterIndexBytes_;
    std::unique_ptr<TListSink> listSink_;
    std::unique_ptr<TConnectionSink> connectionSink_;
    std::unique_ptr<TGapMarks> gapMarks_;
    QSplitter *splitter_ = nullptr;
    // While a log runs.
    std::unique_ptr<TLogSink> logSink_;
    std::unique_ptr<TStatusSummary> summary_;
};

// The program's window, or nullptr before it exists and after it has gone.
extern TVintrelTestMainForm *VintrelTestMainForm;
