#pragma once

#include "CmdTCPServer.h"
#include "FlowControl.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QObject;
class QPushButton;
class QStatusBar;
class TMainThreadQueue;
class TMemo;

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
    std::unique_ptr<TIdCmdTCPServer> SplitsReceiver;

    // Connection threads.
    void SplitsReceiverBeforeCommandHandler(TIdCmdTCPServer &ASender, std::string &AData, TIdContext &AContext);
    void SplitReceivedCommandHandler(TIdCommand &ASender);

    // Main thread.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void ClearResultsBtnClick(QObject *Sender);

    // Holds reading back while the list, the backlog or the echo is behind,
    // and feeds the echo.
    TReceiveFlowControl &FlowControl() { return *flowControl_; }

    // Main thread, once the receiver is off: runs the insertions still
    // queued, as far as the echo only. Those lines were acknowledged, and
    // without a display the echo is their only record; the list, which goes
    // with the window, shows none of them.
    void EchoQueuedLines();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Main thread: the queued insertion of one received line.
    static void InsertReceivedLine(void *Self, std::string_view s);

    TMainThreadQueue &queue_;
    // Received lines go to the echo alone.
    bool echoOnly_ = false;
    std::unique_ptr<TReceiveFlowControl> flowControl_;
};

// The program's window, or nullptr before it exists and after it has gone.
extern TVintrelTestMainForm *VintrelTestMainForm;
