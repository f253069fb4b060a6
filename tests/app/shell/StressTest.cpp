// The window under load and abuse: hundreds of clients at once, clients that
// misbehave beside them, and the window opened and closed while clients
// connect and send. Counts and times are bounded; nothing here is timed.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QTest>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::string Numbered(int client, int line)
{
    return "c" + std::to_string(client) + ":" + std::to_string(line);
}

// Checks that the list holds exactly lines 0..lines-1 of each of the clients,
// each client's in the order sent (the list is newest first).
void VerifyEveryLineOnceInOrder(const TVintrelTestMainForm &form, int clients, int lines)
{
    const TMemoLines &rows = form.ReceivedDataList->Lines();
    QCOMPARE(rows.Count(), clients * lines);
    std::vector<int> next(static_cast<std::size_t>(clients), 0);
    for (int i = rows.Count() - 1; i >= 0; --i) {
        const QString row = rows[i];
        const int client = row.section(':', 0, 0).mid(1).toInt();
        QVERIFY2(client >= 0 && client < clients, qPrintable(row));
        QCOMPARE(row, QString::fromStdString(Numbered(client, next[client])));
        ++next[client];
    }
}

}  // namespace

class TStressTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hundredsOfClientsEachLineOnceInOrder();
    void misbehavingClientsHurtNoOneElse();
    void openAndCloseWhileClientsConnectAndSend();

private:
    std::unique_ptr<TMainThreadQueue> queue_;
};

void TStressTest::initTestCase()
{
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void TStressTest::hundredsOfClientsEachLineOnceInOrder()
{
    TVintrelTestMainForm form(*queue_, 0);
    constexpr int kClients = 300;
    constexpr int kLines = 200;
    // Connected one after another, each greeted before the next: with a
    // listen backlog of 15, hundreds of simultaneous connection attempts
    // would be left to the system's retries, which is not what is tested.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<TestClient>(SplitPort(form)));
        QCOMPARE(clients.back()->Receive(kGreeting.size()), kGreeting);
    }
    // The main thread goes on draining meanwhile, as the window's does: past
    // a backlog of a few thousand lines the connections wait for it.
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    {
        std::vector<std::jthread> senders;
        for (int c = 0; c < kClients; ++c) {
            senders.emplace_back([&, c] {
                try {
                    TestClient &client = *clients[static_cast<std::size_t>(c)];
                    std::string lines;
                    for (int i = 0; i < kLines; ++i) {
                        lines += Numbered(c, i) + (i % 2 == 0 ? "\n" : "\r\n");
                    }
                    client.Send(lines);
                    std::string expected;
                    for (int i = 0; i < kLines; ++i) {
                        expected += kOk;
                    }
                    if (client.Receive(expected.size()) != expected) {
                        ++failures;
                    }
                } catch (const std::exception &) {
                    ++failures;
                }
                ++finished;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kClients, 120000);
    }
    QCOMPARE(failures.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(form.ReceivedDataList->Lines().Count(), kClients * kLines, 60000);
    VerifyEveryLineOnceInOrder(form, kClients, kLines);
}

// Well-behaved clients send while others reset mid-line, half-close with
// lines still buffered, dribble byte by byte, send over-long lines, or never
// read: every line of the well-behaved ones arrives once and in order, and
// so does every complete line of the half-closing ones.
void TStressTest::misbehavingClientsHurtNoOneElse()
{
    TVintrelTestMainForm form(*queue_, 0);
    const std::uint16_t port = SplitPort(form);
    constexpr int kGood = 8;
    constexpr int kLines = 500;
    std::atomic<int> failures{0};
    std::atomic<int> goodFinished{0};
    std::atomic<bool> goodDone{false};
    // Every client thread counts itself out as it ends. Those that wait for
    // a reply or a close need the main thread to drain until then: past the
    // backlog mark their lines are held until it does.
    std::atomic<int> clientsEnded{0};
    struct TCountOut {
        std::atomic<int> &ended;
        ~TCountOut() { ++ended; }
    };
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < kGood; ++c) {
            clients.emplace_back([&, c] {
                const TCountOut countOut{clientsEnded};
                try {
                    TestClient client(port);
                    for (int i = 0; i < kLines; ++i) {
                        client.Send(Numbered(c, i) + "\n");
                    }
                    if (client.Receive(kGreeting.size() + kLines * kOk.size()).size() !=
                        kGreeting.size() + kLines * kOk.size()) {
                        ++failures;
                    }
                } catch (const std::exception &) {
                    ++failures;
                }
                ++goodFinished;
            });
        }
        clients.emplace_back([&] {  // resets in the middle of lines
            const TCountOut countOut{clientsEnded};
            for (int i = 0; i < 20; ++i) {
                TestClient client(port);
                client.Send("bad:reset " + std::to_string(i) + "\nbad:half a li");
                client.Reset();
            }
        });
        clients.emplace_back([&] {  // half-closes with complete lines buffered
            const TCountOut countOut{clientsEnded};
            for (int i = 0; i < 20; ++i) {
                TestClient client(port);
                client.Send("bad:half 1\nbad:half 2\nbad:unfinished");
                client.HalfClose();
                client.ReceiveUntilClosed();
            }
        });
        clients.emplace_back([&] {  // dribbles
            const TCountOut countOut{clientsEnded};
            TestClient client(port);
            client.SendByteByByte("bad:dribbled one byte at a time\n");
        });
        clients.emplace_back([&] {  // over-long line, then more that never counts
            const TCountOut countOut{clientsEnded};
            TestClient client(port);
            client.Send("bad:before long\n" + std::string(20000, 'x') + "\nbad:never\n");
            client.ReceiveUntilClosed();
        });
        clients.emplace_back([&] {  // never reads its replies
            const TCountOut countOut{clientsEnded};
            TestClient client(port);
            // Once the receiver's writes to it block, so do its own sends:
            // a send that times out shows it has got that far.
            const timeval timeout{1, 0};
            ::setsockopt(client.Handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            std::string burst;
            for (int i = 0; i < 1000; ++i) {
                burst += "bad:flood\n";
            }
            try {
                while (!goodDone) {
                    client.Send(burst);
                }
            } catch (const std::runtime_error &) {
                // Blocked, as intended.
            }
            while (!goodDone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // Lets the never-reading client go before the clients are joined,
        // also when the wait below fails.
        struct TDone {
            std::atomic<bool> &done;
            ~TDone() { done = true; }
        } letGo{goodDone};
        // The main thread drains meanwhile, as the window's does: the
        // never-reading client's flood soon fills the backlog, and the
        // streams wait for the main thread then.
        QTRY_COMPARE_WITH_TIMEOUT(goodFinished.load(), kGood, 60000);
        goodDone = true;
        QTRY_COMPARE_WITH_TIMEOUT(clientsEnded.load(), static_cast<int>(clients.size()), 60000);
    }
    QCOMPARE(failures.load(), 0);
    // Every connection has ended, so every line is queued; then all are shown.
    QTRY_COMPARE_WITH_TIMEOUT(form.SplitsReceiver->Contexts.Count(), std::size_t{0}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, 60000);

    // Keep the well-behaved clients' rows and the complete lines of the
    // misbehaving ones apart, and check both.
    const TMemoLines &rows = form.ReceivedDataList->Lines();
    std::vector<int> next(kGood, 0);
    int half = 0;
    for (int i = rows.Count() - 1; i >= 0; --i) {
        const QString row = rows[i];
        if (row.startsWith("bad:")) {
            QVERIFY2(row != "bad:never" && row != "bad:unfinished" && !row.contains("half a li"), qPrintable(row));
            half += row.startsWith("bad:half") ? 1 : 0;
            continue;
        }
        const int client = row.section(':', 0, 0).mid(1).toInt();
        QCOMPARE(row, QString::fromStdString(Numbered(client, next[client])));
        ++next[client];
    }
    QCOMPARE(next, std::vector<int>(kGood, kLines));
    QCOMPARE(half, 40);
}

void TStressTest::openAndCloseWhileClientsConnectAndSend()
{
    const std::size_t threadsBefore = ProcessThreadCount();
    for (int round = 0; round < 10; ++round) {
        auto form = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
        const std::uint16_t port = SplitPort(*form);
        std::atomic<bool> stop{false};
        std::vector<std::jthread> clients;
        for (int c = 0; c < 6; ++c) {
            clients.emplace_back([&, c] {
                // Connects again and again, sending, until the window is gone.
                while (!stop) {
                    try {
                        TestClient client(port);
                        for (int i = 0; i < 50; ++i) {
                            client.Send(Numbered(c, i) + "\n");
                        }
                    } catch (const std::runtime_error &) {
                        // Refused or closed: the window is closing.
                    }
                }
            });
        }
        QTest::qWait(30);
        form->close();
        form.reset();
        stop = true;
        clients.clear();
        QCOMPARE(queue_->PendingCount(), std::size_t{0});
    }
    // No receiver thread outlives its window; a sanitizer may keep one more.
    QVERIFY(ProcessThreadCount() <= threadsBefore + 1);
}

QTEST_MAIN(TStressTest)
#include "StressTest.moc"
