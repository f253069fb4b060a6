// The connections panel in the window, with three real clients over
// loopback: Ctrl+K shows it, a screen reader reads it as a table, and
// "Only This Connection" shows that connection's rows alone, live.

#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_connections/GapMarks.h>
#include <vintrel_find/FindBar.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_list/RowDetails.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "RatePlot.h"
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

QStringList ShownRows(const TMemo &list)
{
    QStringList rows;
    for (int row = 0; row < list.ShownRows().Count(); ++row) {
        rows << list.ShownRow(row);
    }
    return rows;
}

// The table as a screen reader reads it: the header, then row by row.
QList<QStringList> ReadAsTable(QTableView &table)
{
    QList<QStringList> read;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&table);
    if (accessible == nullptr || accessible->tableInterface() == nullptr) {
        return read;
    }
    QAccessibleTableInterface *cells = accessible->tableInterface();
    QStringList header;
    for (int column = 0; column < cells->columnCount(); ++column) {
        header << cells->columnDescription(column);
    }
    read << header;
    for (int row = 0; row < cells->rowCount(); ++row) {
        QStringList cellsOfRow;
        for (int column = 0; column < cells->columnCount(); ++column) {
            QAccessibleInterface *cell = cells->cellAt(row, column);
            cellsOfRow << (cell != nullptr ? cell->text(QAccessible::Name) : QString());
        }
        read << cellsOfRow;
    }
    return read;
}

}  // namespace

class TConnectionsWindowTest : public QObject {
    Q_OBJECT

public:
    explicit TConnectionsWindowTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    void threeClientsListedAndOneShownAlone();
    void hiddenUntilAsked();
    void gapsOfInterleavedConnections();

private:
    TMainThreadQueue &queue_;
};

void TConnectionsWindowTest::hiddenUntilAsked()
{
    TVintrelTestMainForm form(queue_, 0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.ConnectionsPanel->isVisible());
    // Nothing but the list where the list always was.
    QCOMPARE(form.ReceivedDataList->parentWidget(), &form);
    const QList<QAction *> menu = form.ReceivedDataList->actions();
    QVERIFY(menu.contains(form.ConnectionsPanel->ToggleAction()));
    QCOMPARE(form.ConnectionsPanel->ToggleAction()->text(), "Connections");
    QCOMPARE(form.ConnectionsPanel->ToggleAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
}

void TConnectionsWindowTest::threeClientsListedAndOneShownAlone()
{
    TVintrelTestMainForm form(queue_, 0);
    form.resize(1000, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo &list = *form.ReceivedDataList;

    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectGreeted(form));
    }
    clients[0]->Send("a1\r\n");
    QCOMPARE(clients[0]->Receive(kOk.size()), std::string(kOk));
    clients[1]->Send("b1\r\nb2\r\n");
    QCOMPARE(clients[1]->Receive(2 * kOk.size()), std::string(kOk) + std::string(kOk));
    clients[2]->Send("c1\r\n");
    QCOMPARE(clients[2]->Receive(kOk.size()), std::string(kOk));
    QTRY_COMPARE(list.Lines().Count(), 4);
    // The third goes away; it stays listed, closed.
    clients[2]->HalfClose();
    QVERIFY(clients[2]->ReceiveUntilClosed().has_value());
    QTRY_COMPARE(form.Connections().OpenCount(), 2u);

    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    TConnectionsView &panel = *form.ConnectionsPanel;
    QTRY_VERIFY(panel.isVisible());
    QVERIFY(list.isVisible());
    QVERIFY(panel.x() > list.x());
    QTableView &table = *panel.Table();
    QVERIFY(table.hasFocus());

    const QList<QStringList> read = ReadAsTable(table);
    QCOMPARE(read.size(), 4);
    QCOMPARE(
        read[0],
        QStringList({"Connection", "Peer", "Opened", "State", "Lines", "Lines/s", "Since last line", "Longest gap"}));
    QCOMPARE(read[1][0], "#1");
    QCOMPARE(read[2][0], "#2");
    QCOMPARE(read[3][0], "#3");
    QCOMPARE(read[1][1], QStringLiteral("127.0.0.1:%1").arg(form.Connections().Find(1)->PeerPort));
    QCOMPARE(read[1][3], "open");
    QVERIFY2(read[3][3].startsWith("closed ") && read[3][3].endsWith(": the client closed"), qPrintable(read[3][3]));
    QCOMPARE(read[1][4], "1");
    QCOMPARE(read[2][4], "2");
    QCOMPARE(read[2][7].isEmpty(), false);

    // Its longest gap, double-clicked: the row that ended it, b2, second
    // from the top.
    const QModelIndex gap = table.model()->index(1, 7);
    QSignalSpy wentTo(&panel, &TConnectionsView::GoToRow);
    // What the view tells of a double-click on the cell.
    emit table.doubleClicked(gap);
    QCOMPARE(wentTo.count(), 1);
    QCOMPARE(wentTo.at(0).at(0).value<std::size_t>(), std::size_t{2});
    QCOMPARE(list.CaretPosition().Row, 1);
    QCOMPARE(list.ShownRow(list.CaretPosition().Row), "b2");

    // The second selected, Enter: its rows alone, and those it sends on.
    panel.SelectConnection(2);
    QTest::keyClick(&table, Qt::Key_Return);
    QVERIFY(panel.OnlyThisAction()->isChecked());
    QTRY_COMPARE(ShownRows(list), QStringList({"b2", "b1"}));
    clients[0]->Send("a2\r\n");
    QCOMPARE(clients[0]->Receive(kOk.size()), std::string(kOk));
    clients[1]->Send("b3\r\n");
    QCOMPARE(clients[1]->Receive(kOk.size()), std::string(kOk));
    QTRY_COMPARE(list.Lines().Count(), 6);
    QTRY_COMPARE(ShownRows(list), QStringList({"b3", "b2", "b1"}));
    // Select All and Copy take those rows.
    list.SelectAll();
    QCOMPARE(list.CopiedText(), "b3\nb2\nb1");

    // With a find as one more condition, not a find text rewritten.
    QTest::keyClick(&list, Qt::Key_F, Qt::ControlModifier);
    QLineEdit &field = *form.FindBar->Field();
    QTRY_VERIFY(field.hasFocus());
    QTest::keyClicks(&field, "1");
    QTRY_COMPARE(ShownRows(list), QStringList({"b3", "b2", "b1"}));
    form.FindBar->OnlyMatching()->click();
    QTRY_COMPARE(ShownRows(list), QStringList({"b1"}));
    QCOMPARE(field.text(), "1");
    // Closing the find leaves the connection's rows.
    QTest::keyClick(&field, Qt::Key_Escape);
    QTRY_COMPARE(ShownRows(list), QStringList({"b3", "b2", "b1"}));

    // Escape in the panel: every row again.
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Escape);
    QVERIFY(!panel.OnlyThisAction()->isChecked());
    QTRY_COMPARE(ShownRows(list), QStringList({"b3", "a2", "c1", "b2", "b1", "a1"}));

    // The plot under the table: a sample a second since the panel showed,
    // of every line and of the selected connection's.
    const auto sum = [](const std::vector<std::uint64_t> &samples) {
        return std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
    };
    QTRY_COMPARE_WITH_TIMEOUT(sum(panel.Plot().All()), 2u, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(sum(panel.Plot().Selected()), 1u, 5000);
    QVERIFY(panel.Plot().All().size() <= TRatePlot::kSeconds);

    // Ctrl+K again hides it; the list keeps the window.
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(!panel.isVisible());
}

// Two connections' lines interleaved: each row's gap is the time since the
// row of its own connection before it, none for the first of each, in the
// rows the list keeps and in JSON Lines.
void TConnectionsWindowTest::gapsOfInterleavedConnections()
{
    TVintrelTestMainForm form(queue_, 0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo &list = *form.ReceivedDataList;
    std::vector<std::unique_ptr<TestClient>> clients;
    clients.push_back(ConnectGreeted(form));
    clients.push_back(ConnectGreeted(form));
    // a1 b1 a2 b2 a3, a few milliseconds apart.
    const std::vector<std::pair<int, std::string>> sent{{0, "a1"}, {1, "b1"}, {0, "a2"}, {1, "b2"}, {0, "a3"}};
    for (const auto &[client, text] : sent) {
        clients[static_cast<std::size_t>(client)]->Send(text + "\r\n");
        QCOMPARE(clients[static_cast<std::size_t>(client)]->Receive(kOk.size()), std::string(kOk));
        QTRY_VERIFY(list.Lines().Count() > 0 && list.Lines()[0] == QString::fromStdString(text));
        QTest::qWait(7);
    }
    const TRowStore &store = list.Lines().Store();
    QCOMPARE(store.Count(), 5u);
    const std::vector<int> before{-1, -1, 0, 1, 2};
    for (std::size_t stored = 0; stored < 5; ++stored) {
        const TRowStore::TRowDetails details = store.Details(stored);
        if (before[stored] < 0) {
            QCOMPARE(details.GapMs, TRowStore::TRowDetails::kNoGap);
        } else {
            const TRowStore::TRowDetails previous = store.Details(static_cast<std::size_t>(before[stored]));
            QCOMPARE(previous.Connection, details.Connection);
            QCOMPARE(std::int64_t{details.GapMs}, (details.ArrivedUs - previous.ArrivedUs) / 1000);
            QVERIFY(details.GapMs >= 7);
        }
        // The gutter after the number, and the tooltip in words.
        const QString gap = RowDetailsGap(details);
        const QString tip = RowDetailsTip(details, nullptr);
        if (before[stored] < 0) {
            QVERIFY(gap.isEmpty());
            QVERIFY2(!tip.contains("after its connection's line before"), qPrintable(tip));
        } else {
            const QString seconds =
                QStringLiteral("%1.%2").arg(details.GapMs / 1000).arg(details.GapMs % 1000, 3, 10, QLatin1Char('0'));
            QCOMPARE(gap, u'+' + seconds);
            QVERIFY2(tip.contains(", " + seconds + " s after its connection's line before · connection #"),
                     qPrintable(tip));
        }
    }

    // "Mark gaps over 5 ms": the rows after a gap tinted, the first of each
    // connection not.
    form.ConnectionsPanel->GapsOver()->setValue(5);
    QTRY_VERIFY(list.RowsPending() == false);
    const QImage drawn = list.viewport()->grab().toImage();
    const QColor marked = TGapMarks::Colour(list.palette());
    for (int row = 0; row < 5; ++row) {
        const int y = list.CharacterRect(TMemoPosition{row, 0}).center().y();
        const std::size_t stored = 4 - static_cast<std::size_t>(row);
        const QColor pixel = drawn.pixelColor(drawn.width() - 3, y);
        QVERIFY2((pixel == marked) == (before[stored] >= 0),
                 qPrintable(QStringLiteral("row %1: %2, marked %3").arg(row).arg(pixel.name(), marked.name())));
    }
    form.ConnectionsPanel->GapsOver()->setValue(0);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rows.jsonl"));
    QSignalSpy ended(form.SaveRows, &TSaveRowsCommand::Ended);
    form.SaveRows->SaveTo(path);
    QTRY_COMPARE(ended.count(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 5);
    for (std::size_t stored = 0; stored < 5; ++stored) {
        const QJsonObject row = QJsonDocument::fromJson(lines[static_cast<qsizetype>(stored)]).object();
        const TRowStore::TRowDetails details = store.Details(stored);
        QCOMPARE(row.value("text").toString(), QString::fromStdString(sent[stored].second));
        QCOMPARE(row.value("connection").toInt(), static_cast<int>(details.Connection));
        QCOMPARE(row.value("peer").toString(),
                 QStringLiteral("127.0.0.1:%1").arg(form.Connections().Find(details.Connection)->PeerPort));
        if (before[stored] < 0) {
            QVERIFY(row.value("gap").isNull());
        } else {
            QCOMPARE(qRound(row.value("gap").toDouble() * 1000), static_cast<int>(details.GapMs));
        }
    }
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TConnectionsWindowTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "ConnectionsWindowTest.moc"
