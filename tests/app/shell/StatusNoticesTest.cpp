// What the status bar says of the held view and of a client cut off for an
// over-long line, with a real client over loopback, and which of them shows
// while both stand.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "StatusNotices.h"
#include "WindowTesting.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <string_view>

class TStatusNoticesTest : public QObject {
    Q_OBJECT

public:
    explicit TStatusNoticesTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    void mostPressingShows_data();
    void mostPressingShows();
    void heldViewAndCutConnection();
    void saveSaidAndDialogsOpenBeside();

private:
    TMainThreadQueue &queue_;
};

// Whatever stands together, one message shows: the flow control's notice
// over a client cut off, and that over the held view's count.
void TStatusNoticesTest::mostPressingShows_data()
{
    QTest::addColumn<bool>("flow");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("shown");

    const QString flow = QStringLiteral("Receiving paused: the list is full.");
    const QString cut = TStatusNotices::LineTooLongText(3, QStringLiteral("127.0.0.1:53422"));
    const QString held = TStatusNotices::ViewHeldText(12);
    QTest::newRow("nothing") << false << false << false << QString();
    QTest::newRow("held") << false << false << true << held;
    QTest::newRow("cut over held") << false << true << true << cut;
    QTest::newRow("flow over cut") << true << true << false << flow;
    QTest::newRow("flow over both") << true << true << true << flow;
}

void TStatusNoticesTest::mostPressingShows()
{
    QFETCH(bool, flow);
    QFETCH(bool, cut);
    QFETCH(bool, held);
    QFETCH(QString, shown);

    QStatusBar bar;
    TStatusNotices notices(bar,
                           [flow] { return flow ? QStringLiteral("Receiving paused: the list is full.") : QString(); });
    if (held) {
        notices.ViewHeld(12);
    }
    if (cut) {
        notices.LineTooLong(3, QStringLiteral("127.0.0.1:53422"));
    }
    notices.ShowStanding();
    QCOMPARE(bar.currentMessage(), shown);
}

// Kept still, the count of new rows above grows as they arrive. A client
// whose first line is too long is cut off, and the status bar names it over
// the count for a while; then the count comes back. Scrolled up, fewer new
// rows are above, and the count goes as the view follows again.
void TStatusNoticesTest::heldViewAndCutConnection()
{
    TVintrelTestMainForm form(queue_, 0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo &list = *form.ReceivedDataList;
    QVERIFY(form.StatusBar1->currentMessage().isEmpty());

    // More rows than the view shows, so that new ones have room above.
    for (int i = 0; i < 100; ++i) {
        list.Lines().Insert(0, std::string_view("before"));
    }
    QTRY_VERIFY(!list.RowsPending());
    list.KeepViewStillAction()->trigger();
    QCOMPARE(form.StatusBar1->currentMessage(),
             QStringLiteral("View held: 0 new rows above. Scroll Lock follows again."));
    for (int i = 0; i < 1234; ++i) {
        list.Lines().Insert(0, std::string_view("row"));
    }
    QTRY_COMPARE(form.StatusBar1->currentMessage(),
                 QStringLiteral("View held: 1,234 new rows above. Scroll Lock follows again."));

    // Shown long enough for the check below, on a busy machine too.
    form.Notices().SetLineTooLongShown(std::chrono::milliseconds(1500));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, form.SplitsReceiver->Bindings.at(0).Port);
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(ReadExactly(client, 13), QByteArray("200 Welcome\r\n"));
    const quint16 port = client.localPort();
    client.write(QByteArray(16385, 'x'));
    QTRY_COMPARE(form.StatusBar1->currentMessage(),
                 QStringLiteral("Connection #1 from 127.0.0.1:%1 was closed: a line was over 16384 bytes.").arg(port));
    QCOMPARE(list.Lines().Count(), 1334);
    QTRY_COMPARE(form.StatusBar1->currentMessage(),
                 QStringLiteral("View held: 1,234 new rows above. Scroll Lock follows again."));

    // Scrolled up towards them, fewer are above; Ctrl+Home goes to the
    // newest row, and none is.
    list.verticalScrollBar()->setValue(list.FirstVisibleRow() - 1000);
    QCOMPARE(form.StatusBar1->currentMessage(),
             QStringLiteral("View held: 234 new rows above. Scroll Lock follows again."));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(list.FirstVisibleRow(), 0);
    QCOMPARE(form.StatusBar1->currentMessage(),
             QStringLiteral("View held: 0 new rows above. Scroll Lock follows again."));

    list.KeepViewStillAction()->trigger();
    QVERIFY(form.StatusBar1->currentMessage().isEmpty());
}

// A save that succeeds says so, and the file dialogs of the run open where
// the last save or log went.
void TStatusNoticesTest::saveSaidAndDialogsOpenBeside()
{
    TVintrelTestMainForm form(queue_, 0);
    TMemo &list = *form.ReceivedDataList;
    list.Lines().Insert(0, std::string_view("one"));
    list.Lines().Insert(0, std::string_view("two"));
    const auto proposedFolder = [] {
        return QFileInfo(TSaveRowsCommand::ProposedPath(QDateTime::currentDateTime())).absolutePath();
    };

    QTemporaryDir saved;
    const QString path = saved.filePath(QStringLiteral("rows.txt"));
    form.SaveRows->SaveTo(path);
    QTRY_COMPARE(form.StatusBar1->currentMessage(),
                 QStringLiteral("Saved 2 rows to %1.").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(TSaveRowsCommand::SavedText(1, QStringLiteral("/tmp/a.txt")),
             QStringLiteral("Saved 1 row to /tmp/a.txt."));
    QCOMPARE(TSaveRowsCommand::SavedText(10205, QStringLiteral("/tmp/a.txt")),
             QStringLiteral("Saved 10,205 rows to /tmp/a.txt."));
    QCOMPARE(proposedFolder(), QFileInfo(path).absolutePath());

    // A save that fails says nothing of a save, and leaves the folder.
    form.StatusBar1->clearMessage();
    form.SaveRows->SaveTo(saved.filePath(QStringLiteral("gone/rows.txt")));
    QTRY_VERIFY(form.SaveRows->Running() == nullptr);
    QVERIFY(form.StatusBar1->currentMessage().isEmpty());
    QCOMPARE(proposedFolder(), QFileInfo(path).absolutePath());

    QTemporaryDir logged;
    QVERIFY(form.LogToFile->LogTo(logged.filePath(QStringLiteral("rows.log"))));
    QCOMPARE(proposedFolder(), QFileInfo(logged.filePath(QStringLiteral("rows.log"))).absolutePath());
    form.LogToFile->EndAll();
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TMainThreadQueue queue([&app](const std::exception_ptr &error) { app.HandleException(error); });
    TStatusNoticesTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "StatusNoticesTest.moc"
