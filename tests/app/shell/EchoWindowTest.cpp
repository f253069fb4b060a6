// The echo behind the window, as a run without a display has it: rows from a
// real loopback client reach the output, a full output pauses the receiver
// until it drains, and the window closes while the reader has stopped.
#include <vintrel_echo/RowEcho.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"
#include "TestPipe.h"
#include "WindowTesting.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Never reached by a passing test.
constexpr int kPatienceMs = 60000;

}  // namespace

class TEchoWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void windowRowsReachTheOutput();
    void fullOutputPausesTheReceiverUntilItDrains_data();
    void fullOutputPausesTheReceiverUntilItDrains();
    void windowClosesWhileTheReaderStopped();

private:
    std::unique_ptr<TMainThreadQueue> queue_;
};

void TEchoWindowTest::initTestCase()
{
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void TEchoWindowTest::windowRowsReachTheOutput()
{
    TPipe pipe;
    TRowEcho echo(pipe.WriteEnd(), 1 << 20);
    TVintrelTestMainForm form(*queue_, 0);
    form.FlowControl().EchoTo(&echo);

    TestClient client(SplitPort(form));
    client.Send(std::string("hello\0offscreen\r\n\nsecond\n", 25));
    QCOMPARE(client.Receive(29), std::string("200 Welcome\r\n200 Ok\r\n200 Ok\r\n"));
    QCOMPARE(ReadLines(pipe, 2), std::string("hellooffscreen\nsecond\n"));
}

void TEchoWindowTest::fullOutputPausesTheReceiverUntilItDrains_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<unsigned>("reason");

    QTest::newRow("behind: the streams held") << 16 * 1024 << unsigned{TReceiveFlowControl::OutputBehind};
    // The lines read before the hold came are several times what so small
    // an echo holds: every client is held, and let go again all the same.
    QTest::newRow("far behind: every client held") << 1024 << unsigned{TReceiveFlowControl::OutputFarBehind};
}

void TEchoWindowTest::fullOutputPausesTheReceiverUntilItDrains()
{
    QFETCH(int, capacity);
    QFETCH(unsigned, reason);
    TPipe pipe;
    pipe.MakeSmall();
    TRowEcho echo(pipe.WriteEnd(), static_cast<std::size_t>(capacity));
    TVintrelTestMainForm form(*queue_, 0);
    form.FlowControl().EchoTo(&echo);
    const TIdReadPause &pause = form.SplitsReceiver->ReadPause;

    TestClient client(SplitPort(form));
    QCOMPARE(client.Receive(kGreeting.size()), kGreeting);
    // More than the socket buffers may hold while the receiver is paused.
    const std::string rows = NumberedRows(5000);
    std::jthread sender([&] { client.Send(rows); });
    // The main thread drains nothing until a batch several times what the
    // small echo holds is queued: it reaches the echo at once, as it does
    // after a busy spell, however the machine paces the two threads.
    constexpr std::size_t kQueuedFirst = 500;
    QVERIFY(Eventually([&] { return queue_->PendingCount() >= kQueuedFirst; }, std::chrono::milliseconds(kPatienceMs)));
    QVERIFY(QTest::qWaitFor([&] { return pause.Held(reason); }, kPatienceMs));

    // Once the reader reads again, every row arrives, in order, and the
    // receiver goes on.
    QCOMPARE(ReadLines(pipe, 5000), rows);
    QVERIFY(QTest::qWaitFor([&] { return !pause.Held(reason); }, kPatienceMs));
    std::string replies;
    for (int i = 0; i < 5000; ++i) {
        replies += kOk;
    }
    QCOMPARE(client.Receive(replies.size()), replies);
}

void TEchoWindowTest::windowClosesWhileTheReaderStopped()
{
    TPipe pipe;
    pipe.MakeSmall();
    auto echo = std::make_unique<TRowEcho>(pipe.WriteEnd(), 16 * 1024);
    auto form = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form->FlowControl().EchoTo(echo.get());

    TestClient client(SplitPort(*form));
    // Enough to fill the echo, little enough for the socket buffers.
    client.Send(NumberedRows(1000));
    QVERIFY(QTest::qWaitFor([&] { return form->SplitsReceiver->ReadPause.Held(TReceiveFlowControl::OutputBehind); },
                            kPatienceMs));

    // As the program ends: the window first, then the echo. Neither waits for
    // the reader; the client sees its connection closed.
    form.reset();
    echo.reset();
    QVERIFY(client.ReceiveUntilClosed().has_value());
}

QTEST_MAIN(TEchoWindowTest)
#include "EchoWindowTest.moc"
