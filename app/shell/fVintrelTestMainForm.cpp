#include "fVintrelTestMainForm.h"

#include "AppIcon.h"
#include "Application.h"
#include "FlowControl.h"
#include "MainThreadQueue.h"
#include "Memo.h"
#include "MemoAccessible.h"
#include "NoRepeatButton.h"
#include "SplitSetUp.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <functional>

TVintrelTestMainForm *VintrelTestMainForm = nullptr;

TVintrelTestMainForm::TVintrelTestMainForm(TMainThreadQueue &queue, std::uint16_t splitPort, QWidget *parent)
    : QWidget(parent), queue_(queue)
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

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(22);
    StatusBar1->setSizeGripEnabled(true);

    InstallMemoAccessibility();
    ReceivedDataList = new TMemo(this);
    // What a screen reader announces; the button's name is its text.
    ReceivedDataList->setAccessibleName(tr("Received lines"));
    ReceivedDataList->setAccessibleDescription(tr("Every line received from the plug-in, newest at the top"));
    setTabOrder(ClearResultsBtn, ReceivedDataList);
    // The window opens with the focus on the list, where a key changes
    // nothing.
    ReceivedDataList->setFocus();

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

    const TMemoLines &lines = ReceivedDataList->Lines();
    flowControl_ =
        std::make_unique<TReceiveFlowControl>(SplitsReceiver->ReadPause,
                                              TListSize{[&lines] { return static_cast<std::size_t>(lines.Count()); },
                                                        [&lines] { return lines.MemoryBytes(); }},
                                              *StatusBar1,
                                              &queue_);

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
    // The echo outlives the window, and must not reach the receiver after
    // it: the flow control lets it go.
    flowControl_.reset();
    // No connection thread is left to queue more; insertions still pending
    // would reach a list that is about to go, so they are dropped unseen.
    queue_.Discard();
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
    // The closure keeps its own copy of the text, since the command record is
    // gone once the reply is written, and reaches the list through the window
    // only when it runs on the main thread. It never waits for the main
    // thread: switching the receiver off waits for this thread with the main
    // loop stopped.
    queue_.Queue(&TVintrelTestMainForm::InsertReceivedLine, this, ASender.UnparsedParams);
}

void TVintrelTestMainForm::InsertReceivedLine(void *Self, std::string_view s)
{
    auto *form = static_cast<TVintrelTestMainForm *>(Self);
    if (form->echoOnly_) {
        form->flowControl_->Echo(s);
        return;
    }
    form->ReceivedDataList->Lines().Insert(0, s);
    form->flowControl_->RowInserted(s);
}

void TVintrelTestMainForm::EchoQueuedLines()
{
    echoOnly_ = true;
    // Each call runs a slice of what is pending; nothing queues any more, so
    // this ends.
    for (std::size_t pending = queue_.PendingCount(); pending > 0;) {
        queue_.CheckSynchronize();
        const std::size_t left = queue_.PendingCount();
        if (left >= pending) {
            break;
        }
        pending = left;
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
    flowControl_->ListCleared();
}

// Closing ends the main loop, and the window stays on the screen until the
// program entry destroys it, once the receiver has closed every connection.
void TVintrelTestMainForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    QCoreApplication::quit();
}
