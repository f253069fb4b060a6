// Lines from real loopback clients reaching the window's list through the
// main-thread queue: order, text, "Clear list" while rows are pending, a
// failing insertion, and closing the window while clients still send.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sends lines and waits for their replies, so that their insertions are
// queued (and, with no event processed meanwhile, still pending).
void SendAndAwaitReplies(TestClient &client, const std::string &lines, int replies)
{
    client.Send(lines);
    std::string expected;
    for (int i = 0; i < replies; ++i) {
        expected += kOk;
    }
    QCOMPARE(client.Receive(expected.size()), expected);
}

}  // namespace

// The queue is made once and serves every test, while each test makes a window of its own. Most
// tests use a client that waits for its replies without running the event loop, which leaves the
// insertions on the queue, and then a QTRY macro, which runs the loop and lets them reach the
// list.
class THandOffTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void linesShowNewestFirst();
    void textShowsAsSent_data();
    void textShowsAsSent();
    void twoClientsEachKeepTheirOrder();
    void lineFromAClientThatClosedAtOnceStillShows();
    void clearWithInsertionsPending();
    void failingInsertionShowsErrorAndLaterRowsStillShow();
    void closingWhileClientsSendNeverTouchesTheGoneList();

private:
    // Declared before form_ and so destroyed after it: the window is built on a reference to this
    // queue.
    std::unique_ptr<TMainThreadQueue> queue_;
    std::unique_ptr<TVintrelTestMainForm> form_;
};

void THandOffTest::initTestCase()
{
    // The handler is passed without an object, because QTEST_MAIN makes no TApplication here. It
    // receives whatever a queued call throws.
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void THandOffTest::cleanup()
{
    // Runs after each test and each data row, failed ones too, so no window or open port is
    // carried into the next.
    form_.reset();
}

void THandOffTest::linesShowNewestFirst()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    auto client = ConnectGreeted(*form_);
    // One line ends in CR LF and two in LF alone; both endings must give one reply and one row.
    SendAndAwaitReplies(*client, "first\nsecond\r\nthird\n", 3);
    QTRY_COMPARE(RowsNewestFirst(*form_), (QStringList{"third", "second", "first"}));
}

void THandOffTest::textShowsAsSent_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("split prefix kept") << QByteArray("Split 1:02.3\n") << 1 << QStringList{"Split 1:02.3"};
    // The length is passed because a QByteArray made from a plain char pointer would stop at the
    // NUL.
    QTest::newRow("nul removed") << QByteArray("a\0b\n", 4) << 1 << QStringList{"ab"};
    // A line of NULs is not empty when it arrives, so it is answered and gives a row, unlike the
    // empty lines two cases below.
    QTest::newRow("nuls only give an empty row") << QByteArray("\0\0\n", 3) << 1 << QStringList{""};
    QTest::newRow("blanks kept") << QByteArray("   \n") << 1 << QStringList{"   "};
    // Three line ends but one reply: the two empty lines are neither answered nor shown.
    QTest::newRow("empty lines give no row") << QByteArray("\n\r\nx\n") << 1 << QStringList{"x"};
    // Each of the two bytes of the UTF-8 letter becomes its own U+FFFD, so one letter sent shows
    // as two replacement characters.
    QTest::newRow("high bytes replaced") << QByteArray("Gr\xC3\xBCn\n") << 1
                                         << QStringList{QString::fromUtf8("Gr\xEF\xBF\xBD\xEF\xBF\xBDn")};
    // Just the CR directly before the LF belongs to the line end; the one before it stays in the
    // text.
    QTest::newRow("cr inside stays one row") << QByteArray("x\r\r\n") << 1 << QStringList{"x\r"};
}

void THandOffTest::textShowsAsSent()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, replies);
    QFETCH(QStringList, rows);

    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    auto client = ConnectGreeted(*form_);
    // The marker goes last, so once its row is on top, the rows of the case must already be below
    // it, and an extra or missing one shows.
    SendAndAwaitReplies(*client, sent.toStdString() + "marker\n", replies + 1);
    rows.prepend("marker");
    QTRY_COMPARE(RowsNewestFirst(*form_), rows);
}

void THandOffTest::twoClientsEachKeepTheirOrder()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    constexpr int kClients = 2;
    constexpr int kLines = 2000;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(ConnectGreeted(*form_));
    }
    {
        // Leaving this scope joins both threads, so the count starts after the sending is over.
        // The main thread handles no events until then, which lets insertions pile up on the
        // queue.
        std::vector<std::jthread> senders;
        for (int c = 0; c < kClients; ++c) {
            senders.emplace_back([&, c] {
                std::string lines;
                for (int i = 0; i < kLines; ++i) {
                    lines += std::to_string(c) + ":" + std::to_string(i) + "\n";
                }
                clients[c]->Send(lines);
                clients[c]->Receive(kLines * kOk.size());
            });
        }
    }
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), kClients * kLines);

    // Read from the bottom, rows come in the order they arrived.
    const QStringList rows = RowsNewestFirst(*form_);
    // next[c] is the line number expected from client c. The clients may interleave freely: 0:0,
    // 1:0, 0:1 passes, but 0:1 ahead of 0:0 fails.
    std::vector<int> next(kClients, 0);
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        const int c = row->section(':', 0, 0).toInt();
        QCOMPARE(*row, QStringLiteral("%1:%2").arg(c).arg(next[c]));
        ++next[c];
    }
}

void THandOffTest::lineFromAClientThatClosedAtOnceStillShows()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    {
        // No reply is awaited, so the row has to come from bytes sent before the client went away.
        TestClient client(SplitPort(*form_));
        client.Send("last words\n");
        client.Reset();
    }
    QTRY_COMPARE(RowsNewestFirst(*form_), QStringList{"last words"});
}

void THandOffTest::clearWithInsertionsPending()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    auto client = ConnectGreeted(*form_);
    SendAndAwaitReplies(*client, "shown before\n", 1);
    QTRY_COMPARE(RowsNewestFirst(*form_), QStringList{"shown before"});

    // The replies show that both rows are queued, and no event has run since, so they are not in
    // the list yet.
    SendAndAwaitReplies(*client, "pending 1\npending 2\n", 2);
    QVERIFY(queue_->PendingCount() > 0);
    // click() clears within the call, without running the event loop. It empties the list but
    // leaves the queue alone, so the two pending rows still come afterwards and "shown before"
    // does not.
    form_->ClearResultsBtn->click();
    QCOMPARE(form_->ReceivedDataList->Lines().Count(), 0);
    QTRY_COMPARE(RowsNewestFirst(*form_), (QStringList{"pending 2", "pending 1"}));
}

void THandOffTest::failingInsertionShowsErrorAndLaterRowsStillShow()
{
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
    auto client = ConnectGreeted(*form_);
    SendAndAwaitReplies(*client, "before\n", 1);
    // An insertion that fails as one would when memory runs out, queued
    // between two lines.
    queue_->Queue([] { throw std::runtime_error("Out of memory"); });
    SendAndAwaitReplies(*client, "after\n", 1);

    QString title;
    QString text;
    QTimer closer;
    // The error box is modal and runs its own event loop inside the QTRY_COMPARE below. This timer
    // still fires there, notes the texts and accepts the box; without it the test would wait for a
    // user.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    closer.start(10);
    QTRY_COMPARE(RowsNewestFirst(*form_), (QStringList{"after", "before"}));
    QCOMPARE(title, QStringLiteral("Error"));
    // The exception's text has no full stop; the box shows it with one.
    QCOMPARE(text, QStringLiteral("Out of memory."));
}

// Run under AddressSanitizer, this shows that no insertion reaches the list
// once the window is gone.
void THandOffTest::closingWhileClientsSendNeverTouchesTheGoneList()
{
    for (int round = 0; round < 3; ++round) {
        form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
        const std::uint16_t port = SplitPort(*form_);
        // Declared before the threads that hold a reference to it, so it outlives them on an early
        // return too.
        std::atomic<bool> connected{false};
        std::vector<std::jthread> senders;
        for (int c = 0; c < 4; ++c) {
            senders.emplace_back([port, c, &connected] {
                try {
                    TestClient client(port);
                    connected = true;
                    const std::string line = "client " + std::to_string(c) + " sends\n";
                    std::string burst;
                    for (int i = 0; i < 100; ++i) {
                        burst += line;
                    }
                    // Up to ten million lines for each client, far more than are meant to get
                    // through: the loop should end by the exception when the window goes.
                    for (int i = 0; i < 100000; ++i) {
                        client.Send(burst);
                    }
                } catch (const std::runtime_error &) {
                    // The window closed the connection.
                }
            });
        }
        // Waits for rows in the list, so that the window closes in mid-stream and not before the
        // first line.
        QTRY_VERIFY(connected && form_->ReceivedDataList->Lines().Count() > 0);
        form_.reset();
        // Checked before any event runs: destroying the window must itself leave none of its
        // insertions on the queue.
        QCOMPARE(queue_->PendingCount(), std::size_t{0});
        senders.clear();
        // Runs the event loop for a moment, so that an insertion queued late would be carried out
        // now and touch the freed list.
        QTest::qWait(20);
    }
}

QTEST_MAIN(THandOffTest)
#include "HandOffTest.moc"
