// The faults in the window: their controls by name in the connections panel
// and the list's menu, the status bar's line while any is on, faults on
// before the receiver listens shown from the start, rows shown
// while replies are held, the reason of a connection ended on purpose, and
// a close that does not wait for held or delayed replies.

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_connections/FaultControls.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The error that ends the client's stream: 0 for its end, -1 if it stays
// open for the wait.
int EndOfStream(TestClient &client)
{
    char chunk[256];
    // The wait is counted in rounds, not by a clock: 200 polls of at most 50 ms make about ten
    // seconds on a silent stream. A round that reads data uses up its 50 as well.
    for (int waited = 0; waited < 10000; waited += 50) {
        pollfd readable{client.Handle(), POLLIN, 0};
        // This runs on the window's own thread, so the window's events are handled between polls
        // instead of waiting for the loop to end. A closed or reset stream wakes the poll too,
        // since hang-ups and errors are reported without being asked for.
        if (::poll(&readable, 1, 50) <= 0) {
            QCoreApplication::processEvents();
            continue;
        }
        // Bytes still in the stream, such as the reply to an earlier line, are read and dropped.
        // Only the end of the stream or an error gives a result.
        const ssize_t got = ::recv(client.Handle(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            return got == 0 ? 0 : errno;
        }
    }
    return -1;
}

// The toolbar and the menu are both compared with this list, order included and separators left
// out, so a control added, renamed or moved in either has to be changed here too.
const QStringList kControls{"Delay Replies…",
                            "Hold Replies",
                            "Stop Reading",
                            "Replies Byte by Byte",
                            "Refuse New Clients",
                            "Close Connection",
                            "Reset Connection",
                            "Close All",
                            "Reset All",
                            "Close each connection after N lines…",
                            "Reset each connection after N lines…"};

}  // namespace

class TFaultsWindowTest : public QObject {
    Q_OBJECT

public:
    explicit TFaultsWindowTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    void controlsByTheirNames();
    void statusLineNamesEveryFaultOn();
    void faultsOnFromTheStartMeetTheFirstClientAndAreShown();
    void heldRepliesComeAfterTheLetGoAndTheRowsBefore();
    void endingOnPurposeGivesTheReason_data();
    void endingOnPurposeGivesTheReason();
    void closingWithRepliesHeldOrDelayedDoesNotWait();
    void faultsSwitchedWhileClientsStreamLoseNothing();

private:
    // Owned by main and shared by the forms of all the tests; it has to outlive each of them.
    TMainThreadQueue &queue_;
};

void TFaultsWindowTest::controlsByTheirNames()
{
    TVintrelTestMainForm form(queue_, 0);
    // Found by type alone, so this takes the first toolbar in the panel.
    auto *bar = form.ConnectionsPanel->findChild<QToolBar *>();
    QVERIFY(bar != nullptr);
    QStringList onBar;
    for (QAction *action : bar->actions()) {
        if (!action->isSeparator()) {
            onBar << action->text();
        }
    }
    QCOMPARE(onBar, kControls);
    QStringList inMenu;
    for (QAction *action : form.Faults->Menu()->actions()) {
        if (!action->isSeparator()) {
            inMenu << action->text();
        }
    }
    QCOMPARE(inMenu, kControls);
    QCOMPARE(form.Faults->Menu()->title(), QStringLiteral("Faults"));
    // All off at the start, and nothing said of them.
    for (QAction *action : form.Faults->Menu()->actions()) {
        QVERIFY(!action->isChecked());
    }
    // With no fault on, the pointer is null rather than the label empty, so the other tests check
    // it before they read its text.
    QVERIFY(form.FaultsLine == nullptr);
}

void TFaultsWindowTest::statusLineNamesEveryFaultOn()
{
    TVintrelTestMainForm form(queue_, 0);
    form.show();
    form.Faults->SetReplyDelay(500);
    QVERIFY(form.FaultsLine != nullptr);
    // No event runs between the switch and this check: the line has to be up to date when the call
    // returns.
    QCOMPARE(form.FaultsLine->text(), QStringLiteral("Faults: replies delayed by 500 ms"));
    QVERIFY(form.FaultsLine->isVisible());
    form.Faults->RefuseNewClients->trigger();
    QCOMPARE(form.FaultsLine->text(), QStringLiteral("Faults: replies delayed by 500 ms · new clients refused"));
    // The new delay replaces the 500 ms, and the second number is the spread shown after the ±.
    form.Faults->SetReplyDelay(200, 50);
    form.Faults->HoldReplies->trigger();
    form.Faults->SetResetAfterLines(10);
    // The parts stand in a fixed order, not in the order of switching: the hold came on after the
    // refusal, yet is named before it.
    QCOMPARE(form.FaultsLine->text(),
             QStringLiteral("Faults: replies delayed by 200 ms ± 50 ms · replies held · new clients refused · each "
                            "connection reset after 10 lines"));
    QVERIFY(form.Faults->DelayReplies->isChecked());
    QVERIFY(form.Faults->ResetAfterLines->isChecked());

    // Zero switches a delay off, and its spread goes with it; zero does the same for the line
    // limit below.
    form.Faults->SetReplyDelay(0);
    form.Faults->RefuseNewClients->trigger();
    form.Faults->HoldReplies->trigger();
    QCOMPARE(form.FaultsLine->text(), QStringLiteral("Faults: each connection reset after 10 lines"));
    form.Faults->SetResetAfterLines(0);
    QVERIFY(form.FaultsLine == nullptr);
    QVERIFY(!form.SplitsReceiver->Faults.AnyOn());

    // Switched without the controls, as the command line does.
    form.SplitsReceiver->Faults.SetStopReading(true);
    form.SplitsReceiver->Faults.SetCloseAfterLines(3);
    // Setting the receiver's faults directly leaves the controls to be brought in step by this
    // call.
    form.Faults->ShowReceiverFaults();
    QVERIFY(form.Faults->StopReading->isChecked());
    QVERIFY(form.Faults->CloseAfterLines->isChecked());
    QCOMPARE(form.FaultsLine->text(), QStringLiteral("Faults: reading stopped · each connection closed after 3 lines"));
    // A trigger flips the state the action shows, so this also proves that the check mark was
    // taken over: from an unchecked action it would switch reading off again, not on.
    form.Faults->StopReading->trigger();
    QVERIFY(!form.SplitsReceiver->Faults.StopReading());
}

// As the command line switches them: before the receiver listens.
void TFaultsWindowTest::faultsOnFromTheStartMeetTheFirstClientAndAreShown()
{
    // Unlike the test before, nothing here calls ShowReceiverFaults: the form has to show by
    // itself what the callback switched on.
    TVintrelTestMainForm form(queue_, 0, {}, [](TIdFaults &faults) {
        faults.SetRefuseClients(true);
        faults.SetCloseAfterLines(2);
    });
    form.show();
    QVERIFY(form.Faults->RefuseNewClients->isChecked());
    QVERIFY(form.Faults->CloseAfterLines->isChecked());
    QVERIFY(!form.Faults->HoldReplies->isChecked());
    QVERIFY(!form.Faults->DelayReplies->isChecked());
    QVERIFY(form.FaultsLine != nullptr);
    QCOMPARE(form.FaultsLine->text(),
             QStringLiteral("Faults: new clients refused · each connection closed after 2 lines"));
    QVERIFY(form.FaultsLine->isVisible());

    // Connected directly and not with ConnectGreeted, because this client gets the refusal in
    // place of a greeting.
    TestClient refused(SplitPort(form));
    // A stream that was not closed in time becomes "open", which matches no expected text, so a
    // missing close fails the comparison.
    QCOMPARE(refused.ReceiveUntilClosed().value_or("open"),
             std::string("300 Too many connections. Try again later.\r\n"));

    // The controls let them go as any other.
    form.Faults->RefuseNewClients->trigger();
    QVERIFY(!form.SplitsReceiver->Faults.RefuseClients());
    QCOMPARE(form.FaultsLine->text(), QStringLiteral("Faults: each connection closed after 2 lines"));
    std::unique_ptr<TestClient> client = ConnectGreeted(form);
    client->Send("one\r\ntwo\r\n");
    // The limit is two and two lines were sent: the line that reaches it is still answered, and
    // the close comes after its reply.
    QCOMPARE(client->ReceiveUntilClosed().value_or("open"), kOk + kOk);
    QTRY_COMPARE(RowsOldestFirst(form), (QStringList{"one", "two"}));
    form.Faults->CloseAfterLines->trigger();
    QVERIFY(form.FaultsLine == nullptr);
    QVERIFY(!form.SplitsReceiver->Faults.AnyOn());
}

void TFaultsWindowTest::heldRepliesComeAfterTheLetGoAndTheRowsBefore()
{
    TVintrelTestMainForm form(queue_, 0);
    form.Faults->HoldReplies->trigger();
    std::unique_ptr<TestClient> client = ConnectGreeted(form);
    client->Send("first\r\nsecond\r\n");
    QTRY_COMPARE(RowsOldestFirst(form), (QStringList{"first", "second"}));
    // The rows are awaited first, so the lines are known to have been read; silence now means held
    // replies and not lines still on their way.
    QVERIFY(client->StaysSilent(std::chrono::milliseconds(200)));
    form.Faults->HoldReplies->trigger();
    QCOMPARE(QString::fromStdString(client->Receive(2 * kOk.size())), QString::fromStdString(kOk + kOk));
}

void TFaultsWindowTest::endingOnPurposeGivesTheReason_data()
{
    QTest::addColumn<bool>("reset");
    // What EndOfStream is to return: 0 for an orderly close, ECONNRESET for a reset.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("close") << false << 0 << "the tool closed it";
    QTest::newRow("reset") << true << int(ECONNRESET) << "the tool reset it";
}

void TFaultsWindowTest::endingOnPurposeGivesTheReason()
{
    QFETCH(bool, reset);
    QFETCH(int, error);
    QFETCH(QString, reason);

    TVintrelTestMainForm form(queue_, 0);
    form.ConnectionsPanel->ToggleAction()->trigger();
    std::unique_ptr<TestClient> client = ConnectGreeted(form);
    client->Send("a line\r\n");
    QTRY_COMPARE(RowsOldestFirst(form), QStringList{"a line"});
    // The form is new, so its first connection has the number 1.
    QTRY_VERIFY(form.Connections().Find(1) != nullptr);
    form.ConnectionsPanel->Refresh();
    // The two controls act on the connection selected in the panel, so the selection has to stand
    // before either is triggered.
    form.ConnectionsPanel->SelectConnection(1);
    QCOMPARE(form.ConnectionsPanel->SelectedConnection(), 1u);
    QVERIFY(form.Faults->CloseConnection->isEnabled());
    (reset ? form.Faults->ResetConnection : form.Faults->CloseConnection)->trigger();

    QCOMPARE(EndOfStream(*client), error);
    // The client may see the end before the log has it, so this waits; the reason is read only
    // once the entry is closed.
    QTRY_VERIFY(form.Connections().Find(1)->Closed);
    QCOMPARE(TConnectionLog::ReasonText(form.Connections().Find(1)->Reason), reason);
}

void TFaultsWindowTest::closingWithRepliesHeldOrDelayedDoesNotWait()
{
    // Held by pointer so that the window can be destroyed in mid-test while both clients live on
    // to see their streams end.
    auto form = std::make_unique<TVintrelTestMainForm>(queue_, 0);
    form->Faults->HoldReplies->trigger();
    std::unique_ptr<TestClient> held = ConnectGreeted(*form);
    held->Send("held\r\n");
    form->Faults->SetReplyDelay(60000);
    // The hold is still on and the delay is now a minute. This stream is expected to stay empty to
    // its end, so there is no greeting to wait for.
    TestClient delayed(SplitPort(*form));
    delayed.Send("delayed\r\n");
    // With both rows in the list, both lines have been taken and their replies are still owed when
    // the window closes.
    QTRY_COMPARE(RowsOldestFirst(*form).size(), 2);

    QElapsedTimer closing;
    closing.start();
    form.reset();
    // Far less than the delay: the close does not wait for it.
    QVERIFY(closing.elapsed() < 30000);
    // Empty means closed without the owed reply; the greeting was already taken by ConnectGreeted.
    QCOMPARE(held->ReceiveUntilClosed().value_or("open"), std::string());
    QCOMPARE(delayed.ReceiveUntilClosed().value_or("open"), std::string());
}

// The controls switched in turn, from the main thread as a user would,
// while 16 clients stream: every line reaches the list once and in order,
// and every client gets every reply.
void TFaultsWindowTest::faultsSwitchedWhileClientsStreamLoseNothing()
{
    TVintrelTestMainForm form(queue_, 0);
    constexpr int kClients = 16;
    constexpr int kLines = 20000;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(ConnectGreeted(form));
    }
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    // Declared after the clients and counters, so it is destroyed before them: each jthread joins
    // while what it refers to still exists.
    std::vector<std::jthread> senders;
    for (int c = 0; c < kClients; ++c) {
        // The number is captured by value because the loop goes on changing it while the thread
        // runs.
        senders.emplace_back([&, c] {
            TestClient &client = *clients[static_cast<std::size_t>(c)];
            for (int batch = 0; batch < kLines; batch += 100) {
                std::string lines;
                for (int i = batch; i < batch + 100; ++i) {
                    // Each line names its sender and its place: client 3 sends "c3:100" to
                    // "c3:199" in its second batch.
                    lines += "c" + std::to_string(c) + ":" + std::to_string(i) + "\n";
                }
                client.Send(lines);
            }
            std::string expected;
            for (int i = 0; i < kLines; ++i) {
                expected += kOk;
            }
            if (client.Receive(expected.size(), std::chrono::seconds(60)) != expected) {
                ++failures;
            }
            // Counted after any failure, so once all 16 have finished the failure count is final.
            ++finished;
        });
    }
    const QList<QAction *> toggles{form.Faults->HoldReplies, form.Faults->StopReading, form.Faults->RepliesByteByByte};
    // A round takes at least 40 + 3 × (40 + 20) = 220 ms. The waits run the event loop, so rows go
    // on reaching the list between switches.
    for (int round = 0; round < 3; ++round) {
        form.Faults->SetReplyDelay(20, 10);
        QTest::qWait(40);
        form.Faults->SetReplyDelay(0);
        for (QAction *toggle : toggles) {
            toggle->trigger();
            QTest::qWait(40);
            // The second trigger undoes the first, so every round ends with all faults off; a hold
            // left on would keep the clients waiting for replies.
            toggle->trigger();
            QTest::qWait(20);
        }
    }
    QVERIFY(form.FaultsLine == nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kClients, 120000);
    QCOMPARE(failures.load(), 0);

    const TMemoLines &rows = form.ReceivedDataList->Lines();
    // Replies can arrive before their rows are in the list, so the 320,000 rows get a wait of
    // their own.
    QTRY_COMPARE_WITH_TIMEOUT(rows.Count(), kClients * kLines, 60000);
    std::vector<int> next(kClients, 0);
    // The newest row has index 0, so counting down goes from the oldest on.
    for (int i = rows.Count() - 1; i >= 0; --i) {
        const QString row = rows[i];
        // "c3:17" gives 3. Text that is no number gives 0 and then fails the comparison of the
        // whole row.
        const int client = row.section(':', 0, 0).mid(1).toInt();
        QVERIFY2(client >= 0 && client < kClients, qPrintable(row));
        // After "c3:17" only "c3:18" passes for client 3: a second "c3:17" is a duplicate, and
        // "c3:19" means a lost or overtaken line.
        QCOMPARE(row, QStringLiteral("c%1:%2").arg(client).arg(next[client]));
        ++next[client];
    }
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    // The handler refers to the application, and the test to the queue, so the three are declared
    // in this order and destroyed in reverse.
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TFaultsWindowTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "FaultsWindowTest.moc"
