// The connections panel in the window, with three real clients over
// loopback: Ctrl+K shows it, a screen reader reads it as a table, and
// "Only This Connection" shows that connection's rows alone, live.

#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_find/FindBar.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <memory>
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

    // Ctrl+K again hides it; the list keeps the window.
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(!panel.isVisible());
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TConnectionsWindowTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "ConnectionsWindowTest.moc"
