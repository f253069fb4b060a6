// The road of a row over a real receiver and a real queue: every sink hears
// each connection's opening, its lines and its end in the order they
// happened, a sink added later hears only what comes after it, a clear
// reaches every sink, and the budget sums what the sinks hold.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_road/RowRoad.h>
#include "Replies.h"
#include "TestClient.h"

#include <vintrel_receiver/SplitSetUp.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

// What a sink heard, one word an event: "open 1", "row 1 text", "close 1".
class TRecordingSink : public TRowSink {
public:
    void RowReceived(const TReceivedRow &row) override
    {
        // The text is copied into a string of the sink's own, so what was heard can be compared
        // long after the call.
        heard.push_back("row " + std::to_string(row.Connection) + " " + std::string(row.Text));
        held += row.Text.size();
    }
    void ConnectionOpened(const TConnectionOpened &opened) override
    {
        heard.push_back("open " + std::to_string(opened.Number) + " " + std::string(opened.PeerIP));
    }
    void ConnectionClosed(const TConnectionClosed &closed) override
    {
        heard.push_back("close " + std::to_string(closed.Number));
    }
    // Only the held bytes go back to 0. The events heard stay, so that a test can see the clear as
    // the last of them.
    void Cleared() override
    {
        heard.emplace_back("cleared");
        held = 0;
    }
    // Counts the bytes of the texts alone, which lets the budget test work with exact sums.
    std::size_t HeldBytes() const override { return held; }

    std::vector<std::string> heard;
    std::size_t held = 0;
};

}  // namespace

class TRowRoadTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everySinkHearsEachConnectionInOrder();
    void aSinkAddedLaterHearsOnlyWhatFollows();
    void theBudgetSumsTheSinksAndFollowsItsLimit();

private:
    // Connects, is greeted, sends lines and waits for their replies.
    std::unique_ptr<TestClient> SendLines(const std::string &lines, int count);
    // Runs on the test's thread what the server's side has queued. The sinks hear of connections
    // and rows only through this, so a test calls it before looking at them.
    void HandOn() { road_->HandOnQueued(); }

    // The road is built on a reference to the queue, and the server's handlers call the road, so
    // each member must outlive the ones after it.
    std::unique_ptr<TMainThreadQueue> queue_;
    std::unique_ptr<TRowRoad> road_;
    std::unique_ptr<TIdCmdTCPServer> server_;
};

void TRowRoadTest::init()
{
    queue_ = std::make_unique<TMainThreadQueue>([](const std::exception_ptr &) {});
    road_ = std::make_unique<TRowRoad>(*queue_);
    server_ = std::make_unique<TIdCmdTCPServer>();
    // Port 0 lets the system pick a free port, which SendLines() reads back from the server's
    // bindings.
    SetUpSplitServer(
        *server_,
        0,
        [](TIdCmdTCPServer &, std::string &line, TIdContext &) { MakeSplitCommand(line); },
        [this](TIdCommand &command) { road_->Received(command.Context, command.UnparsedParams); });
    // The handlers are all set before the server goes active, so that no connection can come in
    // unheard.
    server_->OnConnect = [this](TIdContext &context) { road_->Opened(context); };
    server_->OnDisconnect = [this](TIdContext &context) { road_->Closed(context); };
    // Rows collected so far are pushed to the queue before the replies go out. A client that has
    // its reply can therefore count on its row being queued, which is why one HandOn() after
    // Receive() is enough in the tests.
    server_->OnBeforeReplies = [this](TIdContext &) { road_->PushCollected(); };
    server_->SetActive(true);
}

// The server stops first, so that no handler calls a road that is going away. The sinks were
// locals of the test function and are gone by now, so the road lets go of them, and events still
// queued are discarded rather than handed on.
void TRowRoadTest::cleanup()
{
    server_->SetActive(false);
    server_.reset();
    road_->SetSinks({});
    queue_->Discard();
    road_.reset();
    queue_.reset();
}

// The count is of replies, not of line ends: an empty line gets none. The client is returned still
// connected, and resetting it ends the connection.
std::unique_ptr<TestClient> TRowRoadTest::SendLines(const std::string &lines, int count)
{
    auto client = std::make_unique<TestClient>(server_->Bindings.front().Port);
    // QCOMPARE leaves the function it is in with a plain return, which one that returns a pointer
    // cannot have. The lambda takes that return, so after a mismatch the test is marked failed but
    // SendLines() goes on.
    [&] { QCOMPARE(client->Receive(kGreeting.size()), std::string(kGreeting)); }();
    client->Send(lines);
    std::string replies;
    for (int i = 0; i < count; ++i) {
        replies += kOk;
    }
    [&] { QCOMPARE(client->Receive(replies.size()), replies); }();
    return client;
}

void TRowRoadTest::everySinkHearsEachConnectionInOrder()
{
    TRecordingSink first;
    TRecordingSink second;
    road_->AddSink(first);
    road_->AddSink(second);

    auto one = SendLines("a\nb\n", 2);
    one.reset();
    // The first connection's end comes in before the second opens: events
    // of two connections are only ordered by when they happened.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // No reply tells when a closing has been noticed, so the queue is handed on again and
            // again until the fourth event, the close after one open and two rows, has come.
            HandOn();
            return first.heard.size() == 4;
        },
        10000));
    // Three line ends but two replies: the empty line between c and d makes no row either, as the
    // expected events show.
    auto two = SendLines("c\n\nd\n", 2);
    two.reset();
    QVERIFY(QTest::qWaitFor(
        [&] {
            HandOn();
            return first.heard.size() == 8;
        },
        10000));

    const std::vector<std::string> expected{
        "open 1 127.0.0.1", "row 1 a", "row 1 b", "close 1", "open 2 127.0.0.1", "row 2 c", "row 2 d", "close 2"};
    QCOMPARE(first.heard, expected);
    QCOMPARE(second.heard, expected);
    // A row counts once however many sinks hear it: four rows, not eight.
    QCOMPARE(road_->RowsHandedOn(), std::uint64_t{4});

    road_->Cleared();
    QCOMPARE(first.heard.back(), std::string("cleared"));
    QCOMPARE(second.heard.back(), std::string("cleared"));
}

void TRowRoadTest::aSinkAddedLaterHearsOnlyWhatFollows()
{
    TRecordingSink early;
    TRecordingSink late;
    road_->AddSink(early);
    auto client = SendLines("before\n", 1);
    // Handed on before the second sink is added, so "before" reaches the early one alone. Left in
    // the queue, it would be heard by both.
    HandOn();
    road_->AddSink(late);
    client->Send("after\n");
    QCOMPARE(client->Receive(kOk.size()), std::string(kOk));
    HandOn();
    // "after" has already been handed on to both sinks, so the early one misses only "alone".
    road_->RemoveSink(early);
    client->Send("alone\n");
    QCOMPARE(client->Receive(kOk.size()), std::string(kOk));
    HandOn();

    QCOMPARE(early.heard, (std::vector<std::string>{"open 1 127.0.0.1", "row 1 before", "row 1 after"}));
    QCOMPARE(late.heard, (std::vector<std::string>{"row 1 after", "row 1 alone"}));
}

void TRowRoadTest::theBudgetSumsTheSinksAndFollowsItsLimit()
{
    TMemoryBudget &budget = road_->Budget();
    std::vector<std::size_t> limits;
    budget.WatchLimit([&limits](std::size_t limit) { limits.push_back(limit); });
    budget.SetLimit(1000);
    QCOMPARE(limits.back(), std::size_t{1000});
    // One call of SetLimit() but two entries: the watcher is also told the limit there is when it
    // starts watching.
    QCOMPARE(limits.size(), std::size_t{2});

    TRecordingSink list;
    TRecordingSink log;
    road_->AddSink(list);
    road_->AddSink(log);
    auto client = SendLines(std::string(300, 'x') + "\n", 1);
    HandOn();
    // Each of the two sinks holds the 300 bytes, so the sum is 600 of 1000. That lies between the
    // two marks: not reached, yet no longer well within.
    QCOMPARE(budget.Held(), std::size_t{600});
    QVERIFY(!budget.Reached());
    QVERIFY(!budget.WellWithin());
    client->Send(std::string(200, 'y') + "\n");
    QCOMPARE(client->Receive(kOk.size()), std::string(kOk));
    HandOn();
    // Two sinks of 500 bytes make exactly 1000, and a sum equal to the limit already counts as
    // reached.
    QCOMPARE(budget.Held(), std::size_t{1000});
    QVERIFY(budget.Reached());

    // The removed sink's 500 bytes leave the sum at once, although that sink still holds them.
    road_->RemoveSink(log);
    QCOMPARE(budget.Held(), std::size_t{500});
    road_->Cleared();
    QCOMPARE(budget.Held(), std::size_t{0});
    QVERIFY(budget.WellWithin());
}

QTEST_GUILESS_MAIN(TRowRoadTest)
#include "RowRoadTest.moc"
