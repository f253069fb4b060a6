// Memory stays bounded and nothing is lost: with a small list budget and
// small backlog marks, real clients see reading held back, the status bar
// says why, "Clear list" lets reading go on, every line arrives once and in
// order across the pauses, and closing the window during a pause is prompt.

#include <vintrel_echo/RowEcho.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_road/MemoryBudget.h>
#include <vintrel_road/RowRoad.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/FlowControl.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LineNoise.h"
#include "Replies.h"
#include "TestClient.h"
#include "TestPipe.h"
#include "WindowTesting.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string NumberedLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    return lines;
}

// "line N" and noise of its own.
std::string NoisyLine(std::size_t number)
{
    return "line " + std::to_string(number) + " " + LineNoise(number);
}

QString Notice(const TVintrelTestMainForm &form)
{
    return form.StatusBar1->currentMessage();
}

}  // namespace

class TFlowControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listBudgetHoldsReadingUntilCleared();
    void rollingListHoldsWhileItsRowsAreKept_data();
    void rollingListHoldsWhileItsRowsAreKept();
    void backlogMarkHoldsReadingWhileTheMainThreadIsBehind();
    void budgetHoldsClientsThatWaitForEachReplyWhileTheWindowIsBusy();
    void rowsWaitingForStandardOutputCountAgainstTheBudget();
    void quietConnectionsGiveBackWhatTheirLinesTook();
    void closingDuringAPauseIsPrompt();

private:
    std::unique_ptr<TMainThreadQueue> queue_;
    std::unique_ptr<TVintrelTestMainForm> form_;
};

void TFlowControlTest::initTestCase()
{
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void TFlowControlTest::cleanup()
{
    form_.reset();
}

// A client pipelines far more than the list may hold. Each time the list is
// full, reading stops with lines still unanswered and the notice shows;
// "Clear list" lets the next part in. Put together, the rows seen before
// each clear are every line, once, in order.
void TFlowControlTest::listBudgetHoldsReadingUntilCleared()
{
    constexpr int kLines = 3000;
    constexpr int kBatch = 500;
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetListBudget(std::size_t{16} * 1024);
    // The budget is checked as rows go into the list; what waits for the
    // list is bounded by the backlog's marks. Marks of a batch keep a receiver
    // that answers a whole batch at once from queuing all of it before the
    // list is first found full.
    form_->FlowControl().SetBacklogMarks({kBatch, std::size_t{1} << 30, kBatch / 2, std::size_t{1} << 29});
    auto client = ConnectGreeted(*form_);
    // In batches that each overfill the list, so that it fills again and
    // again.
    std::size_t replied = 0;
    std::jthread sender([&] {
        const QStringList lines = QString::fromStdString(NumberedLines(kLines)).split('\n', Qt::SkipEmptyParts);
        try {
            for (int first = 0; first < kLines; first += kBatch) {
                client->Send((lines.mid(first, kBatch).join('\n') + '\n').toStdString());
                replied += client->Receive(kBatch * kOk.size(), 60s).size();
            }
        } catch (const std::runtime_error &) {
            // The window went first: the test has failed already.
        }
    });
    // On failure the window goes before the sender is joined, so that the
    // sender is not left waiting for replies.
    const auto closeFirst = qScopeGuard([this] { form_.reset(); });

    QStringList seen;
    int pauses = 0;
    while (seen.size() < kLines) {
        QTRY_VERIFY_WITH_TIMEOUT(Notice(*form_).startsWith("List full: ") ||
                                     seen.size() + form_->ReceivedDataList->Lines().Count() == kLines,
                                 30000);
        if (Notice(*form_).startsWith("List full: ")) {
            ++pauses;
            // Lines read before reading stopped still come in (a connection
            // may be in the middle of one as the hold comes); then nothing
            // more does while the list stays full.
            QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, 30000);
            QTest::qWait(300);
            const int rows = form_->ReceivedDataList->Lines().Count();
            QTest::qWait(300);
            QCOMPARE(form_->ReceivedDataList->Lines().Count(), rows);
            QTRY_COMPARE(Notice(*form_),
                         QStringLiteral("List full: %1 rows. Clear list to receive more.")
                             .arg(QLocale(QLocale::English).toString(rows)));
        }
        seen += RowsOldestFirst(*form_);
        form_->ClearResultsBtn->click();
        // The notice goes, unless lines queued since the click have taken
        // the budget again: it is checked as each line is queued, and this
        // one is smaller than what the client has on its way.
        QVERIFY(Notice(*form_).isEmpty() || form_->SplitsReceiver->ReadPause.Held(TReceiveFlowControl::ListFull));
    }
    sender.join();

    QVERIFY2(pauses >= 2, "the budget never held reading back");
    QCOMPARE(seen.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        QCOMPARE(seen[i], QStringLiteral("line %1").arg(i));
    }
    QCOMPARE(replied, kLines * kOk.size());
}

// While the main thread runs no drain, connection threads stop handling
// lines once the backlog passes its high mark, so clients stop getting
// replies, while a client that waits for each reply is still answered; when
// the main thread catches up, everything arrives in order.
void TFlowControlTest::rollingListHoldsWhileItsRowsAreKept_data()
{
    QTest::addColumn<bool>("switchedOnWhenFull");
    QTest::newRow("a reader keeps the rows") << false;
    QTest::newRow("switched on once full") << true;
}

// With the oldest rows dropped when full, a reader that keeps the rows (as a
// save does) keeps them from going: the list holds the clients as a full
// list does, and lets them go by itself once the reader lets go, the oldest
// rows dropped then; a list held full lets them go as soon as it is told to
// drop its oldest rows. Every line is answered, and the list keeps the
// newest.
void TFlowControlTest::rollingListHoldsWhileItsRowsAreKept()
{
    QFETCH(bool, switchedOnWhenFull);
    // A budget that the newest block of rows and the chunks it starts in
    // leave room in: the list keeps at least those. These rows pack to
    // about twenty bytes: a million of them fill it, and it stays full once
    // every block is packed.
    constexpr std::size_t kLines = 1000000;
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetListBudget(std::size_t{4} << 20);
    form_->DropOldestWhenFull->setChecked(!switchedOnWhenFull);
    const TRowStore &store = form_->ReceivedDataList->Lines().Store();
    auto kept = switchedOnWhenFull ? nullptr : store.Keep();
    auto client = ConnectGreeted(*form_);
    // Sent and answered on threads of their own: a client that read no
    // reply before it has sent every line would fill the socket with them.
    std::atomic<std::size_t> replied{0};
    std::jthread reader([&] { replied = client->Receive(kLines * kOk.size(), 120s).size() / kOk.size(); });
    std::jthread sender([&] {
        try {
            std::string lines;
            for (std::size_t i = 0; i < kLines; ++i) {
                lines += NoisyLine(i) + "\n";
            }
            client->Send(lines);
        } catch (const std::runtime_error &) {
            // The window went first: the test has failed already.
        }
    });
    const auto closeFirst = qScopeGuard([this] { form_.reset(); });

    // Held, with what was read in the list and, while the list drops its
    // oldest rows, the list itself over the budget: only the reader letting
    // go of the rows changes that, or the list told to drop them.
    const auto &pause = form_->SplitsReceiver->ReadPause;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return pause.Held(TReceiveFlowControl::ListFull) && queue_->PendingCount() == 0 &&
                   (switchedOnWhenFull || form_->Road().Budget().Reached()) && store.Packed();
        },
        60000));
    QTRY_VERIFY(Notice(*form_).startsWith("List full: "));
    QTest::qWait(300);
    QVERIFY(pause.Held(TReceiveFlowControl::ListFull));
    QCOMPARE(store.First(), std::size_t{0});

    kept.reset();
    form_->DropOldestWhenFull->setChecked(true);
    QVERIFY(QTest::qWaitFor([&] { return !pause.Held(TReceiveFlowControl::ListFull); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return replied.load() == kLines; }, 60000));
    QTRY_COMPARE(store.Count(), kLines);
    QVERIFY(store.First() > 0);
    const QStringList rows = RowsOldestFirst(*form_);
    QCOMPARE(std::size_t(rows.size()), kLines - store.First());
    QCOMPARE(rows.front(), QString::fromStdString(NoisyLine(store.First())));
    QCOMPARE(rows.back(), QString::fromStdString(NoisyLine(kLines - 1)));
}

void TFlowControlTest::backlogMarkHoldsReadingWhileTheMainThreadIsBehind()
{
    constexpr int kLines = 2000;
    constexpr std::size_t kHigh = 100;
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetBacklogMarks({kHigh, std::size_t{1} << 30, kHigh / 2, std::size_t{1} << 29});
    form_->FlowControl().SetBacklogNoticeHold(60s);
    auto first = ConnectGreeted(*form_);
    auto second = ConnectGreeted(*form_);
    first->Send(NumberedLines(kLines));
    second->Send(NumberedLines(kLines));

    // No event is processed here, so nothing is drained.
    const std::string firstReplies = first->Receive(kLines * kOk.size(), 1s);
    const std::string secondReplies = second->Receive(kLines * kOk.size(), 1s);
    QVERIFY2(firstReplies.size() + secondReplies.size() < std::size_t{2} * kLines * kOk.size(),
             "reading was never held back");
    // Held short of what was sent. How far past the mark depends on the
    // scheduler: the thread that crosses it raises the hold a moment after
    // the others have seen the mark crossed, and a busy machine can stretch
    // that moment over many lines.
    QVERIFY(queue_->PendingCount() < std::size_t{2} * kLines);
    QVERIFY(form_->SplitsReceiver->ReadPause.Held(TReceiveFlowControl::Backlog));
    // A client that waits for each reply is not held for those streams.
    auto lockStep = ConnectGreeted(*form_);
    for (int i = 0; i < 3; ++i) {
        lockStep->Send("lock-step\n");
        QCOMPARE(lockStep->Receive(kOk.size()), kOk);
    }

    QTRY_COMPARE_WITH_TIMEOUT(form_->ReceivedDataList->Lines().Count(), 2 * kLines + 3, 30000);
    QCOMPARE(first->Receive(kLines * kOk.size() - firstReplies.size()).size() + firstReplies.size(),
             kLines * kOk.size());
    QCOMPARE(second->Receive(kLines * kOk.size() - secondReplies.size()).size() + secondReplies.size(),
             kLines * kOk.size());
    QTRY_VERIFY(!form_->SplitsReceiver->ReadPause.Held());
    // The notice stays a while after the backlog let go, so that a flood's
    // many short holds do not make it flicker; then it goes.
    QCOMPARE(Notice(*form_), QStringLiteral("Receiving paused: the list is catching up."));
    form_->FlowControl().SetBacklogNoticeHold(10ms);
    QTRY_COMPARE(Notice(*form_), QString());

    // Each client's lines in its own order.
    int next[2] = {0, 0};
    const QStringList rows = RowsOldestFirst(*form_);
    for (const QString &row : rows) {
        if (row == "lock-step") {
            continue;
        }
        const int index = row.section(' ', 1).toInt();
        QVERIFY(index == next[0] || index == next[1]);
        ++next[index == next[0] ? 0 : 1];
    }
    QCOMPARE(next[0] + next[1], 2 * kLines);
}

// While the main thread is busy (here: it runs no event at all), clients that
// wait for each reply get no more acknowledged than the budget holds, one
// line each at most beyond it: the budget is checked as each line is queued.
// Once the main thread catches up it says the list is full, and "Clear list"
// lets every client go on.
void TFlowControlTest::budgetHoldsClientsThatWaitForEachReplyWhileTheWindowIsBusy()
{
    constexpr std::size_t kBudget = std::size_t{64} * 1024;
    constexpr int kClients = 8;
    constexpr int kLinesEach = 100;
    const std::string line(1000, 'x');
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetListBudget(kBudget);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(ConnectGreeted(*form_));
    }
    std::vector<int> acknowledged(kClients, 0);
    {
        std::vector<std::jthread> lockStep;
        for (int c = 0; c < kClients; ++c) {
            lockStep.emplace_back([&, c] {
                for (int i = 0; i < kLinesEach; ++i) {
                    clients[c]->Send(line + "\n");
                    // A held client gets no reply: past this wait it is
                    // counted as held.
                    if (clients[c]->Receive(kOk.size(), 2s) != kOk) {
                        return;
                    }
                    ++acknowledged[c];
                }
            });
        }
    }
    std::size_t acknowledgedBytes = 0;
    for (const int lines : acknowledged) {
        acknowledgedBytes += static_cast<std::size_t>(lines) * line.size();
    }
    QVERIFY2(acknowledgedBytes <= kBudget + kClients * line.size(),
             qPrintable(QStringLiteral("%1 bytes acknowledged").arg(acknowledgedBytes)));
    QVERIFY(form_->SplitsReceiver->ReadPause.Held(TReceiveFlowControl::ListFull));

    QTRY_VERIFY(Notice(*form_).startsWith("List full: "));
    form_->ClearResultsBtn->click();
    for (auto &client : clients) {
        QCOMPARE(client->Receive(kOk.size()), kOk);
    }
}

// Without a display the list stays empty and the rows wait in the echo for a
// reader: they count against the budget as the list's rows would, so clients
// that wait for each reply are held once the echo holds the budget, long
// before the echo's own marks would hold them. Once the reader has taken the
// rows, the clients go on, with no "Clear list".
void TFlowControlTest::rowsWaitingForStandardOutputCountAgainstTheBudget()
{
    constexpr std::size_t kBudget = std::size_t{256} * 1024;
    // The room follows the echo every so many rows (64): lines of that many
    // rows may be let in beyond the budget.
    constexpr std::size_t kRowsPerRoom = 64;
    constexpr int kClients = 8;
    const std::string line(1000, 'x');
    TPipe pipe;
    pipe.MakeSmall();
    // Its own marks far above the budget: only the budget can hold here.
    TRowEcho echo(pipe.WriteEnd(), std::size_t{4} << 20);
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetListBudget(kBudget);
    form_->FlowControl().EchoTo(&echo);
    form_->Road().SetSinks({&form_->FlowControl().EchoSink()});
    const auto unhook = qScopeGuard([this] { form_->FlowControl().EchoTo(nullptr); });
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(ConnectGreeted(*form_));
    }
    std::vector<int> acknowledged(kClients, 0);
    std::vector<std::jthread> lockStep;
    for (int c = 0; c < kClients; ++c) {
        lockStep.emplace_back([&, c] {
            for (;;) {
                clients[c]->Send(line + "\n");
                if (clients[c]->Receive(kOk.size(), 2s) != kOk) {
                    return;
                }
                ++acknowledged[c];
            }
        });
    }
    // The main thread turns meanwhile: rows reach the echo, and the echo
    // the pipe, which nobody reads yet. The clients then stop, held.
    const auto &pause = form_->SplitsReceiver->ReadPause;
    QVERIFY(QTest::qWaitFor([&] { return pause.Held(TReceiveFlowControl::ListFull); }, 60000));
    lockStep.clear();
    std::size_t lines = 0;
    for (const int each : acknowledged) {
        lines += static_cast<std::size_t>(each);
    }
    QVERIFY2(lines * line.size() <= kBudget + (kRowsPerRoom + kClients) * line.size() + 4096,
             qPrintable(QStringLiteral("%1 bytes acknowledged").arg(lines * line.size())));
    QVERIFY(pause.Held(TReceiveFlowControl::ListFull));

    // The reader takes every row acknowledged, and perhaps the row of the
    // line each client still waits with: a line is handed on before its
    // reply, which the hold keeps back. Then that line is answered.
    const std::string rows = ReadLines(pipe, lines);
    const auto written = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
    QVERIFY2(written >= lines && written <= lines + kClients,
             qPrintable(QStringLiteral("%1 rows written, %2 lines acknowledged").arg(written).arg(lines)));
    QVERIFY(QTest::qWaitFor([&] { return !pause.Held(TReceiveFlowControl::ListFull); }, 60000));
    for (auto &client : clients) {
        QCOMPARE(client->Receive(kOk.size()), kOk);
    }
}

// Connections that sent long lines and went quiet hold nothing that depends
// on those lines: their buffers for lines and their part of the hand-off go
// back, and come again with the next line.
void TFlowControlTest::quietConnectionsGiveBackWhatTheirLinesTook()
{
    constexpr int kClients = 10;
    const std::string line(16000, 'x');
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(ConnectGreeted(*form_));
        clients.back()->Send(line + "\n" + line + "\n");
    }
    for (auto &client : clients) {
        QCOMPARE(client->Receive(2 * kOk.size()), kOk + kOk);
    }
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), 2 * kClients);
    form_->ClearResultsBtn->click();

    // A few short strings' room each at most.
    QTRY_VERIFY(form_->SplitsReceiver->LineBufferBytes() <= std::size_t{kClients} * 256);
    QTRY_COMPARE(TMainThreadQueue::ProducerStorageBytes(), std::size_t{0});

    clients.front()->Send(line + "\n");
    QCOMPARE(clients.front()->Receive(kOk.size()), kOk);
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), 1);
    QCOMPARE(RowsNewestFirst(*form_).front(), QString::fromStdString(line));
}

// Connection threads held by a full list are woken when the window closes;
// closing waits for them, not for the list.
void TFlowControlTest::closingDuringAPauseIsPrompt()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    form_->FlowControl().SetListBudget(std::size_t{4} * 1024);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < 8; ++c) {
        clients.push_back(ConnectGreeted(*form_));
        clients.back()->Send(NumberedLines(500));
    }
    QTRY_VERIFY_WITH_TIMEOUT(Notice(*form_).startsWith("List full: "), 30000);

    const auto start = std::chrono::steady_clock::now();
    form_.reset();
    // Generous: a hang, not a slow close, is what this looks for.
    QVERIFY(std::chrono::steady_clock::now() - start < 20s);
    for (auto &client : clients) {
        QVERIFY(client->ReceiveUntilClosed().has_value());
    }
    QCOMPARE(queue_->PendingCount(), std::size_t{0});
}

QTEST_MAIN(TFlowControlTest)
#include "FlowControlTest.moc"
