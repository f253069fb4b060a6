#pragma once

#include <vintrel_shell/ConnectionLog.h>
#include <vintrel_shell/FlowControl.h>

#include <vintrel_receiver/CmdTCPServer.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QObject;
class QPushButton;
class QStatusBar;
class TFindBar;
class TLogToFileCommand;
class TMainThreadQueue;
class TMemo;
class TRowFinder;
class TSaveRowsCommand;
class TStatusNotices;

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

    // Main thread, before the first line: rows go to the echo alone, not to
    // the list. Without a display nobody sees the list, and nobody could
    // clear it: a list that kept the rows standard output has taken would
    // fill up and hold every client for good.
    void EchoRowsOnly()
    {
        echoOnly_ = true;
        connections_.KeepNothing();
    }

    // Main thread, once the receiver is off: runs the insertions still
    // queued, as far as the echo only. Those lines were acknowledged, and
    // without a display the echo is their only record; the list, which goes
    // with the window, shows none of them.
    void EchoQueuedLines();

    // Main thread: the status bar's standing messages.
    TStatusNotices &Notices() { return *notices_; }

    // Main thread: every connection the receiver has accepted.
    const TConnectionLog &Connections() const { return connections_; }
    // Main thread: the status bar's summary while details show, e.g. "Port
    // 50499 (IPv4, IPv6) · 3 clients connected, 7 so far · 1,234,567 rows ·
    // 850 lines/s".
    QString DetailsSummary() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Main thread: the queued insertion of one received line, and the
    // connection's opening and closing, in the order they happened.
    static void InsertReceivedLine(void *Self, std::string_view s);
    static void ConnectionOpened(void *Self, std::string_view facts);
    static void ConnectionClosed(void *Self, std::string_view facts);
    void UpdateDetailsSummary();
    // Main thread, once the receiver is off: the lines still queued were
    // acknowledged, so they reach the log before it ends; then it ends, and
    // standard error says how many rows it did not get.
    void EndLog();
    // Once the receiver is off: hands on every line still queued.
    void DrainQueue();
    // Shows text in the status bar's place for the log, or hides it.
    void ShowLogNotice(const QString &text);

    TMainThreadQueue &queue_;
    // Received lines go to the echo alone.
    bool echoOnly_ = false;
    std::unique_ptr<TReceiveFlowControl> flowControl_;
    std::unique_ptr<TStatusNotices> notices_;
    TConnectionLog connections_;
    // Goes before the list does: it is hooked into it.
    std::unique_ptr<TRowFinder> finder_;
    // The status bar's summary, there while details show; a flow control
    // notice, a temporary message, hides it.
    QLabel *detailsSummary_ = nullptr;
    // Where rows are logged while details do not show, or why the log
    // stopped; made once a log has started, and left alone by the flow
    // control's notices.
    QLabel *logNotice_ = nullptr;
    QTimer summaryTimer_;
    QElapsedTimer sinceSummary_;
    std::uint64_t rowsReceived_ = 0;
    std::uint64_t rowsAtSummary_ = 0;
    double linesPerSecond_ = 0;
};

// The program's window, or nullptr before it exists and after it has gone.
extern TVintrelTestMainForm *VintrelTestMainForm;
