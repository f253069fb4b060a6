// Who sent a line and when: the window records every row's arrival and
// connection, and shows them when asked, with two real clients over
// loopback.

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "StatusNotices.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTest>
#include <QToolTip>

#include <algorithm>

// Checks, from bare data up to a live window, that a received row keeps its arrival time and
// connection number and that these are worded the same way wherever they appear. Some tests feed a
// connection log by hand with fixed times, so the exact text can be compared. The others build a
// window on the queue made in main, connect real sockets or insert rows directly, and then read
// the store, the log, the clipboard, the status bar and the tooltip. Data goes from socket to row
// store and connection log, and the two meet again through the connection's number. The metatype
// lets a caret position be a column of a data table.
Q_DECLARE_METATYPE(TMemoPosition)

namespace {

// A client that has been greeted.
std::unique_ptr<QTcpSocket> Connect(const TVintrelTestMainForm &form)
{
    // Gives null when the connection takes over five seconds or the greeting differs, so callers
    // check the pointer before using it. The greeting is 13 bytes with its line end; reading it
    // off here means the caller's next read starts at the reply to its own line.
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, form.SplitsReceiver->Bindings.at(0).Port);
    if (!client->waitForConnected(5000) || ReadExactly(*client, 13) != "200 Welcome\r\n") {
        return nullptr;
    }
    return client;
}

// Whole milliseconds are all that survive the division: 5'123'456 microseconds become 5123 ms.
// Formatting in local time makes the expected texts hold in whatever time zone the test runs.
QString LocalTime(std::int64_t microseconds, const QString &format)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toString(format);
}

// Takes the first label found under the status bar, so it relies on the summary being the one
// label there. Null means that no summary exists, which the tests use as a check in its own right.
QLabel *SummaryOf(const TVintrelTestMainForm &form)
{
    return form.StatusBar1->findChild<QLabel *>();
}

}  // namespace

// Each window test builds its own form, so no rows carry over from one to the next and the
// connection numbers start at 1 again.
class TRowDetailsTest : public QObject {
    Q_OBJECT

public:
    explicit TRowDetailsTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    void connectionText_data();
    void connectionText();
    void closedConnectionKeptUntilCleared_data();
    void closedConnectionKeptUntilCleared();
    void twoClientsRecordedAndShown();
    void copies_data();
    void copies();
    void clientOverIPv6Shown();
    void detailsOffLooksAsBefore();
    void tipFollowsItsRowOrGoes();

private:
    // Held by reference and handed to each form, so the queue has to outlive this object; main
    // declares it first for that reason.
    TMainThreadQueue &queue_;
};

void TRowDetailsTest::connectionText_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("expected");  // %1: opened, %2: closed, as HH:mm:ss

    // Stands in the reason column of the open rows as well, where the test never passes it on
    // because Closed is not called.
    const int server = int(TIdCloseReason::ServerClosed);
    QTest::newRow("open") << false << server << false << 17
                          << QStringLiteral("from 127.0.0.1:53422 · open since %1 (17 lines)");
    QTest::newRow("open, one line") << false << server << false << 1
                                    << QStringLiteral("from 127.0.0.1:53422 · open since %1 (1 line)");
    QTest::newRow("IPv6") << false << server << true << 0
                          << QStringLiteral("from [::1]:53422 · open since %1 (0 lines)");
    QTest::newRow("client closed") << true << int(TIdCloseReason::ClientClosed) << false << 3
                                   << QStringLiteral(
                                          "from 127.0.0.1:53422 · closed at %2: the client closed (3 lines)");
    QTest::newRow("reset") << true << int(TIdCloseReason::Reset) << false << 3
                           << QStringLiteral("from 127.0.0.1:53422 · closed at %2: the connection was reset (3 lines)");
    QTest::newRow("line too long") << true << int(TIdCloseReason::LineTooLong) << false << 3
                                   << QStringLiteral(
                                          "from 127.0.0.1:53422 · closed at %2: line over 16384 bytes (3 lines)");
    QTest::newRow("tool closed") << true << server << false << 3
                                 << QStringLiteral("from 127.0.0.1:53422 · closed at %2: the tool closed it (3 lines)");
}

void TRowDetailsTest::connectionText()
{
    QFETCH(bool, closed);
    QFETCH(int, reason);
    QFETCH(bool, ipv6);
    QFETCH(int, lines);
    QFETCH(QString, expected);

    const std::int64_t opened = 1'797'330'220'000'000;  // 2026-12-15, afternoon UTC
    // Twenty seconds after the opening, so a text that showed the wrong one of the two times would
    // not match.
    const std::int64_t ended = opened + 20'000'000;
    TConnectionLog log;
    TConnectionLog::TConnection connection;
    connection.PeerIP = ipv6 ? "::1" : "127.0.0.1";
    connection.PeerIsIPv6 = ipv6;
    connection.PeerPort = 53422;
    connection.OpenedUs = opened;
    log.Opened(3, connection);
    // The log counts lines one call at a time; the count in brackets comes from these calls, with
    // the singular for exactly one and the plural for none.
    for (int line = 0; line < lines; ++line) {
        log.LineReceived(3);
    }
    if (closed) {
        log.Closed(3, TIdCloseReason(reason), ended);
    }

    const QString text = log.ConnectionText(3);
    // The markers are filled with replace and not with arg, because a row may hold just one of
    // them. In "closed at %2" arg would give its first value, the opening time, to the lowest
    // marker present, which is %2.
    QCOMPARE(text,
             expected.replace(QStringLiteral("%1"), LocalTime(opened, QStringLiteral("HH:mm:ss")))
                 .replace(QStringLiteral("%2"), LocalTime(ended, QStringLiteral("HH:mm:ss"))));
    // Closing lowers the number open from 1 to 0, while the number so far stays at 1.
    QCOMPARE(log.OpenCount(), closed ? 0u : 1u);
    QCOMPARE(log.SoFar(), 1u);
    // A number that was never opened gives an empty text, not an error.
    QVERIFY(log.ConnectionText(4).isEmpty());

    // The tooltip: the row's time first, then its connection.
    const std::int64_t arrived = opened + 5'123'456;
    // The opening falls on a whole second, so adding 5'123'456 microseconds makes the fraction
    // .123456. The tooltip shows all six digits, and the gutter text below stops at the
    // milliseconds, .123.
    const QString tip = RowDetailsTip({arrived, 3}, &log);
    QCOMPARE(
        tip,
        QStringLiteral("Received %1.123456 on %2 · connection #3 ")
                .arg(LocalTime(arrived, QStringLiteral("HH:mm:ss")), LocalTime(arrived, QStringLiteral("yyyy-MM-dd"))) +
            text);
    QCOMPARE(RowDetailsGutter({arrived, 3}), LocalTime(arrived, QStringLiteral("HH:mm:ss.zzz")) + "  #3");
}

// A closed connection is kept while rows of it are in the list, and
// forgotten once none is; without a display nothing is kept at all. The
// counts go on either way.
void TRowDetailsTest::closedConnectionKeptUntilCleared_data()
{
    QTest::addColumn<bool>("keepNothing");
    QTest::addColumn<QString>("events");  // o: opened, l: a line, c: cleared, x: closed
    // Whether the log can still find the connection after the last event, which is separate from
    // whether it counts as open.
    QTest::addColumn<bool>("kept");
    QTest::addColumn<uint>("open");

    QTest::newRow("open, no row") << false << "o" << true << 1u;
    QTest::newRow("closed, no row") << false << "ox" << true << 0u;
    QTest::newRow("closed with a row") << false << "olx" << true << 0u;
    QTest::newRow("closed with a row, then cleared") << false << "olxc" << false << 0u;
    // Clearing is the moment at which closed connections are dropped. This one was still open at
    // the clear and closed afterwards, so it stays, even with no row left, until another clear;
    // the next row adds that clear and expects it gone.
    QTest::newRow("rows cleared, then closed") << false << "olcx" << true << 0u;
    QTest::newRow("rows cleared, closed, cleared") << false << "olcxc" << false << 0u;
    QTest::newRow("rows cleared, a row, then closed") << false << "olclx" << true << 0u;
    // With nothing kept, even an open connection cannot be found, yet it still counts as one open.
    QTest::newRow("without a display, open") << true << "ol" << false << 1u;
    QTest::newRow("without a display, closed") << true << "olx" << false << 0u;
}

void TRowDetailsTest::closedConnectionKeptUntilCleared()
{
    QFETCH(bool, keepNothing);
    QFETCH(QString, events);
    QFETCH(bool, kept);
    QFETCH(uint, open);

    TConnectionLog log;
    if (keepNothing) {
        // Set before the first event, so that the opening itself is already handled without
        // keeping anything.
        log.KeepNothing();
    }
    for (const QChar event : events) {
        // A letter outside these four is passed over silently, so a slip in the events column
        // would show up only through the results.
        switch (event.unicode()) {
        case 'o':
            // The values are matched to the members by position, so this list has to follow the
            // order in which the struct declares them. The connection opens at microsecond 1 and
            // the 'x' event closes it at 2.
            log.Opened(5, {"127.0.0.1", 4000, false, 1, false, 0, TIdCloseReason::ServerClosed, 0, 0});
            break;
        case 'l':
            log.LineReceived(5);
            break;
        case 'c':
            log.ListCleared();
            break;
        case 'x':
            log.Closed(5, TIdCloseReason::Reset, 2);
            break;
        }
    }
    QCOMPARE(log.Find(5) != nullptr, kept);
    QCOMPARE(log.OpenCount(), std::size_t{open});
    // Each events string has exactly one 'o', so the total is 1 in every row, whatever was closed,
    // cleared or not kept.
    QCOMPARE(log.SoFar(), 1u);
}

void TRowDetailsTest::twoClientsRecordedAndShown()
{
    TVintrelTestMainForm form(queue_, 0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo &list = *form.ReceivedDataList;
    // Milliseconds scaled up to microseconds, the unit of the stored times. The value is rounded
    // down, so it cannot lie after an arrival that follows it.
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The status bar's notice of the client cut off below goes at once:
    // what it says is read elsewhere, and here it would hide the summary.
    form.Notices().SetLineTooLongShown(std::chrono::milliseconds(1));

    // The first client has its greeting before the second one connects, which is what makes them
    // connections 1 and 2 in that order.
    const std::unique_ptr<QTcpSocket> first = Connect(form);
    QVERIFY(first != nullptr);
    const std::unique_ptr<QTcpSocket> second = Connect(form);
    QVERIFY(second != nullptr);
    const quint16 firstPort = first->localPort();
    const quint16 secondPort = second->localPort();
    first->write("one\r\n");
    // Waiting for the reply before the second client writes fixes the order of the rows: "one",
    // then "two", then "three". Each reply is 8 bytes, so the two lines below bring 16.
    QCOMPARE(ReadExactly(*first, 8), QByteArray("200 Ok\r\n"));
    second->write("two\r\nthree\r\n");
    QCOMPARE(ReadExactly(*second, 16), QByteArray("200 Ok\r\n200 Ok\r\n"));
    QTRY_COMPARE(list.Lines().Count(), 3);
    // The clock is read in whole milliseconds, so one more is added. A row stored at 123'456 could
    // otherwise seem later than a reading cut down to 123'000; with the addition the bound is
    // 124'000.
    const std::int64_t after = QDateTime::currentMSecsSinceEpoch() * 1000 + 1000;

    // Every row with its own time and the number of its connection.
    const TRowStore &store = list.Lines().Store();
    // Stored rows count from the oldest, whereas shown rows count from the newest at the top:
    // stored row 0 is "one", and shown row 0 is stored row 2, "three".
    QCOMPARE(store.Details(0).Connection, 1u);
    QCOMPARE(store.Details(1).Connection, 2u);
    QCOMPARE(store.Details(2).Connection, 2u);
    for (std::size_t stored = 0; stored < 3; ++stored) {
        QVERIFY(store.Details(stored).ArrivedUs >= before);
        QVERIFY(store.Details(stored).ArrivedUs <= after);
    }
    QVERIFY(store.Details(1).ArrivedUs <= store.Details(2).ArrivedUs);

    // The connections: their peers and, once they have gone, why.
    const TConnectionLog &connections = form.Connections();
    QTRY_COMPARE(connections.OpenCount(), 2u);
    QCOMPARE(connections.Find(1)->PeerPort, firstPort);
    QCOMPARE(connections.Find(2)->PeerPort, secondPort);
    QCOMPARE(connections.Find(1)->PeerIP, std::string("127.0.0.1"));
    QCOMPARE(connections.Find(2)->Lines, 2u);
    // One byte over the limit of 16384 and without a line end. The server ends the connection for
    // it, and the bytes do not count as a line: the tooltip checked further down still says 2
    // lines.
    second->write(QByteArray(16385, 'x'));
    // Following the pointer is sound after the closing too, because the list has not been cleared
    // and so the log still holds the connection.
    QTRY_VERIFY(connections.Find(2)->Closed);
    QCOMPARE(connections.Find(2)->Reason, TIdCloseReason::LineTooLong);
    QVERIFY(connections.Find(2)->ClosedUs >= connections.Find(2)->OpenedUs);
    first->disconnectFromHost();
    QTRY_VERIFY(connections.Find(1)->Closed);
    QCOMPARE(connections.Find(1)->Reason, TIdCloseReason::ClientClosed);
    QCOMPARE(connections.OpenCount(), 0u);
    QCOMPARE(connections.SoFar(), 2u);

    // A message in the status bar hides the summary, so the notice has to be gone before the
    // summary is expected to be visible.
    QTRY_VERIFY(form.StatusBar1->currentMessage().isEmpty());

    // Ctrl+D shows them; the tooltip and the screen reader tell the rest.
    QVERIFY(!list.DetailsShown());
    // The label does not exist until the details are shown, and it is gone again once they are
    // hidden.
    QVERIFY(SummaryOf(form) == nullptr);
    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(list.DetailsShown());
    QVERIFY(list.ShowDetailsAction()->isChecked());
    QVERIFY(SummaryOf(form)->isVisible());
    // The port, the rate and the presence of IPv6 depend on the machine and the moment, so they
    // are matched loosely; the counts of clients and rows must be exact.
    QVERIFY(
        QRegularExpression(
            QStringLiteral("^Port \\d+ \\(IPv4(, IPv6)?\\) · 0 clients connected, 2 so far · 3 rows · \\d+ lines/s$"))
            .match(SummaryOf(form)->text())
            .hasMatch());
    const QString tip = list.RowDetailsText(0);
    QVERIFY2(tip.startsWith(QStringLiteral("Received ")), qPrintable(tip));
    QVERIFY2(tip.endsWith(
                 QStringLiteral(" · connection #2 from 127.0.0.1:%1 · closed at %2: line over 16384 bytes (2 lines)")
                     .arg(secondPort)
                     .arg(LocalTime(connections.Find(2)->ClosedUs, QStringLiteral("HH:mm:ss")))),
             qPrintable(tip));
    list.setFocus();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&list);
    // With the details shown, the list's accessible description is the tooltip text of the top
    // row; with them hidden, it goes back to a general sentence, as checked below.
    QCOMPARE(accessible->text(QAccessible::Description), tip);

    // Copying while they show: time, connection and text, tab-separated.
    list.SelectAll();
    list.Copy();
    const auto copied = [&store](std::size_t stored, const char *text) {
        return LocalTime(store.Details(stored).ArrivedUs, QStringLiteral("HH:mm:ss.zzz")) +
               QStringLiteral("\t#%1\t").arg(store.Details(stored).Connection) + QLatin1String(text);
    };
    QCOMPARE(QGuiApplication::clipboard()->text(),
             copied(2, "three") + u'\n' + copied(1, "two") + u'\n' + copied(0, "one"));
    // Part of a row: the details and the part.
    list.SetSelection({0, 1}, {1, 2});
    list.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied(2, "hree") + u'\n' + copied(1, "tw"));

    // Ctrl+D again: as before.
    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(!list.DetailsShown());
    QVERIFY(SummaryOf(form) == nullptr);
    // Hiding the details leaves the selection alone, so the same two parts are copied, now without
    // their columns.
    list.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hree\ntw"));
    QCOMPARE(accessible->text(QAccessible::Description),
             QStringLiteral("Every line received from the plug-in, newest at the top"));

    // One text at a time in the status bar: a notice hides the summary,
    // shown before it or after.
    form.StatusBar1->showMessage(QStringLiteral("A notice"));
    // The summary is created while the notice is up, so it has to start out hidden; clearing the
    // message is what reveals it.
    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(SummaryOf(form) != nullptr);
    QVERIFY(!SummaryOf(form)->isVisible());
    form.StatusBar1->clearMessage();
    QVERIFY(SummaryOf(form)->isVisible());
    form.StatusBar1->showMessage(QStringLiteral("A notice"));
    QVERIFY(!SummaryOf(form)->isVisible());
    form.StatusBar1->clearMessage();

    // Clearing the list forgets connections that have closed; the summary
    // says so at once, and a copy made before stays on the clipboard.
    list.SelectAll();
    list.Copy();
    const QString copiedBefore = QGuiApplication::clipboard()->text();
    form.ClearResultsBtnClick(nullptr);
    QVERIFY(connections.Find(1) == nullptr);
    QCOMPARE(connections.SoFar(), 2u);
    // Checked without waiting, so the summary has to be updated within the clear itself and not at
    // a later tick of a timer.
    QVERIFY2(SummaryOf(form)->text().contains(QStringLiteral(" · 0 rows · ")), qPrintable(SummaryOf(form)->text()));
    QCOMPARE(QGuiApplication::clipboard()->text(), copiedBefore);
    // With no rows left there is nothing selected, and such a copy must not empty the clipboard.
    list.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copiedBefore);
}

void TRowDetailsTest::copies_data()
{
    QTest::addColumn<bool>("details");
    // The anchor is where the selection began and the caret where it ended, so the anchor may lie
    // below the caret. In the top row "left" takes columns 0 to 3, the tab 4, "right" 5 to 9, the
    // carriage return 10 and "end" 11 to 13, which makes 14 the end of the row.
    QTest::addColumn<TMemoPosition>("anchor");
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<QString>("expected");  // %1: the top row's time, %2: the bottom row's

    // Rows, top first: "left<TAB>right<CR>end" and "plain".
    QTest::newRow("details, two rows: one line of three columns each")
        << true << TMemoPosition{0, 0} << TMemoPosition{1, 5}
        << QStringLiteral("%1\t#7\tleft\u2409right\u240Dend\n%2\t#8\tplain");
    // Selected upwards, from after "pl" to before the carriage return. The copy still runs from
    // the top row down. Control characters come out as their visible symbols, so the real tabs in
    // a line are just the two between its columns.
    QTest::newRow("details, part of two rows")
        << true << TMemoPosition{1, 2} << TMemoPosition{0, 10} << QStringLiteral("%1\t#7\t\u240Dend\n%2\t#8\tpl");
    QTest::newRow("details, part of one row: the part alone")
        << true << TMemoPosition{0, 5} << TMemoPosition{0, 10} << QStringLiteral("right");
    // The columns are added once a selection spans more than one row; inside a single row, even a
    // whole one, the text is copied alone.
    QTest::newRow("details, one whole row: its text alone")
        << true << TMemoPosition{0, 0} << TMemoPosition{0, 14} << QStringLiteral("left\u2409right\u240Dend");
    QTest::newRow("hidden: the text as shown")
        << false << TMemoPosition{0, 0} << TMemoPosition{1, 5} << QStringLiteral("left\u2409right\u240Dend\nplain");
    QTest::newRow("hidden, part of one row")
        << false << TMemoPosition{0, 5} << TMemoPosition{0, 10} << QStringLiteral("right");
}

void TRowDetailsTest::copies()
{
    QFETCH(bool, details);
    QFETCH(TMemoPosition, anchor);
    QFETCH(TMemoPosition, caret);
    QFETCH(QString, expected);

    TVintrelTestMainForm form(queue_, 0);
    TMemo &list = *form.ReceivedDataList;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Inserting at 0 puts a row on top, so "plain", inserted first, ends up at the bottom. The
    // other row's time is 1000 microseconds later, the smallest step that still shows in the
    // milliseconds.
    list.Lines().Insert(0, std::string_view("plain"), TRowStore::TRowDetails{now, 8});
    list.Lines().Insert(0, std::string_view("left\tright\rend"), TRowStore::TRowDetails{now + 1000, 7});
    list.SetDetailsShown(details);
    list.SetSelection(anchor, caret);
    list.Copy();
    // Changes the fetched text in place, so the check after the refused copy compares with the
    // same filled-in text. Rows with the details hidden have no markers and stay as they are.
    expected.replace(QStringLiteral("%1"), LocalTime(now + 1000, QStringLiteral("HH:mm:ss.zzz")))
        .replace(QStringLiteral("%2"), LocalTime(now, QStringLiteral("HH:mm:ss.zzz")));
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // A copy that would not fit its budget leaves the clipboard as it was,
    // and the status bar says why.
    list.SetCopyBudget(8);
    list.SelectAll();
    list.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(form.StatusBar1->currentMessage(),
             QStringLiteral("Selection too large to copy: 1 MB; save the rows instead"));
}

// The address family travels with the connection's opening from the
// connection thread to the tooltip.
void TRowDetailsTest::clientOverIPv6Shown()
{
    TVintrelTestMainForm form(queue_, 0);
    const auto &bindings = form.SplitsReceiver->Bindings;
    const auto v6 = std::find_if(bindings.begin(), bindings.end(), [](const auto &binding) {
        return binding.IPVersion == TIdIPVersion::Id_IPv6;
    });
    if (v6 == bindings.end()) {
        // Skipping returns from the test, so the iterator is not followed when no IPv6 binding was
        // found.
        QSKIP("The system has no IPv6.");
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHostIPv6, v6->Port);
    QVERIFY(client.waitForConnected(5000));
    // The greeting is read here because Connect goes to the first binding at the IPv4 loopback
    // address.
    QCOMPARE(ReadExactly(client, 13), QByteArray("200 Welcome\r\n"));
    client.write("over six\r\n");
    QCOMPARE(ReadExactly(client, 8), QByteArray("200 Ok\r\n"));
    QTRY_COMPARE(form.ReceivedDataList->Lines().Count(), 1);

    const TConnectionLog::TConnection *connection = form.Connections().Find(1);
    QVERIFY(connection != nullptr);
    QVERIFY(connection->PeerIsIPv6);
    QCOMPARE(connection->PeerIP, std::string("::1"));
    // The brackets keep the colons of the address apart from the one before the port. The client
    // is still connected at this point, so the text says "open since".
    const QString tip = form.ReceivedDataList->RowDetailsText(0);
    QVERIFY2(tip.contains(QStringLiteral(" · connection #1 from [::1]:%1 · open since ").arg(client.localPort())),
             qPrintable(tip));
}

void TRowDetailsTest::detailsOffLooksAsBefore()
{
    TVintrelTestMainForm form(queue_, 0);
    // No connection 1 was ever opened in this window, yet the row must still have a details text,
    // as checked below; the row inserted without details must have an empty one.
    form.ReceivedDataList->Lines().Insert(0, std::string_view("a row"), TRowStore::TRowDetails{1, 1});
    form.ReceivedDataList->Lines().Insert(0, std::string_view("no details"));
    // The details sit beside the rows; the row text is untouched.
    QCOMPARE(form.ReceivedDataList->Lines()[0], QStringLiteral("no details"));
    QCOMPARE(form.ReceivedDataList->Lines()[1], QStringLiteral("a row"));
    QCOMPARE(form.ReceivedDataList->RowDetailsText(0), QString());
    QVERIFY(!form.ReceivedDataList->RowDetailsText(1).isEmpty());
    QVERIFY(form.StatusBar1->currentMessage().isEmpty());
    QVERIFY(!form.ReceivedDataList->DetailsShown());
}

// A row's tooltip wraps at the window's width, and goes once another row
// has come under it.
void TRowDetailsTest::tipFollowsItsRowOrGoes()
{
    TVintrelTestMainForm form(queue_, 0);
    // Narrow enough that the details text cannot fit on one line, which the check for more than
    // one line needs.
    form.resize(360, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo &list = *form.ReceivedDataList;
    const auto client = Connect(form);
    QVERIFY(client != nullptr);
    client->write("first\r\nsecond\r\n");
    QCOMPARE(ReadExactly(*client, 16), QByteArray("200 Ok\r\n200 Ok\r\n"));
    QTRY_COMPARE(list.Lines().Count(), 2);
    // The rows have to be settled in the view first, or the point below could meet a different row
    // from the one compared with.
    QTRY_VERIFY(!list.RowsPending());
    list.SetDetailsShown(true);

    // Half a row down and two pixels more, which is still in the top row: y is 12 when rows are 20
    // high.
    const QPoint point(list.viewport()->width() / 2, list.RowHeight() / 2 + 2);
    QHelpEvent help(QEvent::ToolTip, point, list.viewport()->mapToGlobal(point));
    // Sent straight to the viewport, so the test needs neither a real pointer nor the delay before
    // a tooltip appears.
    QCoreApplication::sendEvent(list.viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString shown = QToolTip::text();
    const QStringList lines = shown.split(u'\n');
    QVERIFY2(lines.size() > 1, qPrintable(shown));
    for (const QString &line : lines) {
        QVERIFY2(QFontMetrics(QToolTip::font()).horizontalAdvance(line) <= form.width(), qPrintable(line));
    }
    // Wrapping may put a line break where a space or a middle dot stood. With all three removed
    // from both texts, what is left must agree character for character, so nothing was lost or
    // reordered. The text is taken by value because remove changes it.
    const auto words = [](QString text) { return text.remove(u'\n').remove(u' ').remove(u'\u00B7'); };
    QCOMPARE(words(shown), words(list.RowDetailsText(0)));

    // Drawn again with its row in place, it stays; a row arriving above
    // moves its row on, and it goes.
    list.viewport()->repaint();
    // The repaint runs at once, so this looks at the tooltip after a real drawing and not before
    // one.
    QVERIFY(QToolTip::isVisible());
    // The new line goes in at the top and moves "second" from row 0 to row 1, so the tooltip would
    // now stand over the wrong row.
    client->write("third\r\n");
    QCOMPARE(ReadExactly(*client, 8), QByteArray("200 Ok\r\n"));
    QTRY_COMPARE(list.Lines().Count(), 3);
    QTRY_VERIFY(!QToolTip::isVisible());
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    // The order of these declarations matters: the queue's handler refers to the application and
    // the test refers to the queue. They are destroyed in reverse, so neither reference outlives
    // its target.
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TRowDetailsTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "RowDetailsTest.moc"
