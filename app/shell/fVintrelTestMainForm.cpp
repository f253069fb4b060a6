#include "fVintrelTestMainForm.h"

#include "AppIcon.h"
#include "Application.h"
#include "FlowControl.h"
#include "MainThreadQueue.h"
#include "Memo.h"
#include "RowEcho.h"
#include "SplitSetUp.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

TVintrelTestMainForm *VintrelTestMainForm = nullptr;

TVintrelTestMainForm::TVintrelTestMainForm(std::uint16_t splitPort, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("Vintrel plugin test"));
    setWindowIcon(VintrelTestIcon());
    resize(640, 480);

    // Created in this order, the button comes before the list in the focus
    // chain; the bars never take the focus.
    auto *panel = new QFrame(this);
    panel->setFixedHeight(33);
    Panel1 = panel;

    ClearResultsBtn = new QPushButton(tr("Clear list"), Panel1);
    ClearResultsBtn->setGeometry(8, 5, 80, 22);
    // Enter clicks it too, not only Space, although it is not in a dialog.
    ClearResultsBtn->setAutoDefault(true);
    connect(ClearResultsBtn, &QPushButton::clicked, this, [this] {
        RunHandler([this] { ClearResultsBtnClick(ClearResultsBtn); });
    });

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(22);
    StatusBar1->setSizeGripEnabled(true);

    ReceivedDataList = new TMemo(this);
    // What a screen reader announces; the button's name is its text.
    ReceivedDataList->setAccessibleName(tr("Received lines"));
    ReceivedDataList->setAccessibleDescription(tr("Every line received from the plug-in, newest at the top"));
    setTabOrder(ClearResultsBtn, ReceivedDataList);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(ReceivedDataList, 1);
    layout->addWidget(StatusBar1);

    SplitsReceiver = std::make_unique<TIdCmdTCPServer>();
    SetUpSplitServer(*SplitsReceiver,
                     splitPort,
                     std::bind_front(&TVintrelTestMainForm::SplitsReceiverBeforeCommandHandler, this),
                     std::bind_front(&TVintrelTestMainForm::SplitReceivedCommandHandler, this));

    flowControl_ = std::make_unique<TReceiveFlowControl>(
        SplitsReceiver->ReadPause, ReceivedDataList->Lines(), *StatusBar1, TMainThreadQueue::Instance());

    try {
        FormCreate(this);
    } catch (...) {
        FormDestroy(this);
        throw;
    }
}

TVintrelTestMainForm::~TVintrelTestMainForm()
{
    // While the list and the receiver still exist.
    FormDestroy(this);
    // The echo outlives the window, and must not reach the receiver after it.
    EchoRowsTo(nullptr);
    flowControl_.reset();
    // No connection thread is left to queue more; insertions still pending
    // would reach a list that is about to go, so they are dropped unseen.
    if (TMainThreadQueue *queue = TMainThreadQueue::Instance()) {
        queue->Discard();
    }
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
    TMainThreadQueue *queue = TMainThreadQueue::Instance();
    if (queue == nullptr) {
        throw std::logic_error("No main-thread queue to hand the line to.");
    }
    // The closure keeps its own copy of the text, since the command record is
    // gone once the reply is written, and reaches the list through the window
    // only when it runs on the main thread. It never waits for the main
    // thread: switching the receiver off waits for this thread with the main
    // loop stopped.
    queue->Queue(&TVintrelTestMainForm::InsertReceivedLine, this, ASender.UnparsedParams);
}

void TVintrelTestMainForm::InsertReceivedLine(void *Self, std::string_view s)
{
    auto *form = static_cast<TVintrelTestMainForm *>(Self);
    form->ReceivedDataList->Lines().Insert(0, s);
    if (form->RowEcho != nullptr && form->RowEcho->Append(s)) {
        form->flowControl_->SetOutputFarBehind();
        // The output may have caught up meanwhile, and said so before the
        // hold above came.
        if (!form->RowEcho->Full()) {
            form->flowControl_->SetOutputBehind(false);
        }
    }
    form->flowControl_->RowInserted();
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
    flowControl_->ListCleared();
}

void TVintrelTestMainForm::EchoRowsTo(TRowEcho *echo)
{
    if (RowEcho != nullptr) {
        RowEcho->SetOnFullChanged(nullptr);
        flowControl_->SetOutputBehind(false);
    }
    RowEcho = echo;
    if (RowEcho != nullptr) {
        RowEcho->SetOnFullChanged([this](bool full) { flowControl_->SetOutputBehind(full); });
    }
}

// Closing ends the main loop, and the window stays on the screen until the
// program entry destroys it, once the receiver has closed every connection.
void TVintrelTestMainForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    QCoreApplication::quit();
}
