// The window's keyboard focus on an X server, with keys and clicks from
// xdotool as a user's would come: a key pressed at the window, or held down,
// must not clear the list unless the user has put the focus on "Clear list".
// Run under Xvfb by main_form_x11.sh.

#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_save/RowSave.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "WidgetTesting.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Counts the presses of Enter and Space that reach a window, once each as
// the window system sends them, whichever widget then takes them.
class TKeyPressCounter : public QObject {
public:
    int Presses = 0;
    int Repeats = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
                ++(key->isAutoRepeat() ? Repeats : Presses);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void InsertRows(TVintrelTestMainForm &form, std::initializer_list<const char *> rows)
{
    for (const char *row : rows) {
        form.ReceivedDataList->Lines().Insert(0, QString::fromLatin1(row));
    }
}

}  // namespace

class TMainFormX11Test : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysAtStartLeaveRows();
    void heldEnterAfterClickLeavesRows();
    void tabToButtonThenSpaceClears();
    void heldEnterOnButtonClearsOnce();
    void ctrlDShowsDetailsAndCopiesThem();
    void findBarFindsAndFilters();
    void findHoldsTheMatchWhileRowsStream();
    void scrollLockKeepsTheViewStill();
    void ctrlSSavesThroughTheDialog();

private:
    std::unique_ptr<TVintrelTestMainForm> form_;
    TKeyPressCounter keys_;
};

void TMainFormX11Test::init()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    form_ = std::make_unique<TVintrelTestMainForm>(*TMainThreadQueue::Instance(), 0);
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->windowHandle()->installEventFilter(&keys_);
    keys_.Presses = 0;
    keys_.Repeats = 0;
}

void TMainFormX11Test::cleanup()
{
    form_.reset();
}

void TMainFormX11Test::keysAtStartLeaveRows()
{
    InsertRows(*form_, {"third", "second", "first"});

    XdoTool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("space"), QStringLiteral("KP_Enter")});
    QTRY_COMPARE(keys_.Presses, 3);

    QCOMPARE(form_->ReceivedDataList->Lines().Count(), 3);
}

void TMainFormX11Test::heldEnterAfterClickLeavesRows()
{
    InsertRows(*form_, {"before the click"});
    const QPoint button = form_->ClearResultsBtn->mapToGlobal(form_->ClearResultsBtn->rect().center());
    XdoTool({QStringLiteral("mousemove"),
             QString::number(button.x()),
             QString::number(button.y()),
             QStringLiteral("click"),
             QStringLiteral("1")});
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), 0);

    InsertRows(*form_, {"after the click", "and another"});
    XdoTool({QStringLiteral("keydown"), QStringLiteral("Return")});
    // Held long enough for the server to repeat it.
    QTRY_VERIFY_WITH_TIMEOUT(keys_.Repeats >= 3, 10000);
    XdoTool({QStringLiteral("keyup"), QStringLiteral("Return")});

    // On a loaded machine the window system may deliver a repeat as a fresh
    // press; either way the key reached the window, and the rows stay.
    QVERIFY(keys_.Presses >= 1);
    QCOMPARE(form_->ReceivedDataList->Lines().Count(), 2);
}

void TMainFormX11Test::tabToButtonThenSpaceClears()
{
    InsertRows(*form_, {"second", "first"});
    XdoTool({QStringLiteral("key"), QStringLiteral("Tab")});
    QTRY_COMPARE(QApplication::focusWidget(), form_->ClearResultsBtn);

    XdoTool({QStringLiteral("key"), QStringLiteral("space")});
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), 0);
}

void TMainFormX11Test::heldEnterOnButtonClearsOnce()
{
    XdoTool({QStringLiteral("key"), QStringLiteral("Tab")});
    QTRY_COMPARE(QApplication::focusWidget(), form_->ClearResultsBtn);
    InsertRows(*form_, {"before the key"});

    XdoTool({QStringLiteral("keydown"), QStringLiteral("Return")});
    QTRY_COMPARE(form_->ReceivedDataList->Lines().Count(), 0);
    InsertRows(*form_, {"while the key is held"});
    const int repeatsBefore = keys_.Repeats;
    QTRY_VERIFY_WITH_TIMEOUT(keys_.Repeats >= repeatsBefore + 3, 10000);
    XdoTool({QStringLiteral("keyup"), QStringLiteral("Return")});

    QVERIFY(keys_.Presses >= 1);
    QCOMPARE(form_->ReceivedDataList->Lines().Count(), 1);
}

// Lines from a real client, Ctrl+D, then Ctrl+A and Ctrl+C: each row on the
// clipboard after its time and connection; Ctrl+D again, the rows alone.
void TMainFormX11Test::ctrlDShowsDetailsAndCopiesThem()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, form_->SplitsReceiver->Bindings.at(0).Port);
    QVERIFY(client.waitForConnected(5000));
    client.write("first\r\nsecond\r\n");
    QVERIFY(client.waitForBytesWritten(5000));
    TMemo &list = *form_->ReceivedDataList;
    QTRY_COMPARE(list.Lines().Count(), 2);

    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+d")});
    QTRY_VERIFY(list.DetailsShown());
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    const TRowStore &store = list.Lines().Store();
    const auto copied = [&store](std::size_t stored, const char *text) {
        const TRowStore::TRowDetails details = store.Details(stored);
        return QDateTime::fromMSecsSinceEpoch(details.ArrivedUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz")) +
               QStringLiteral("\t#%1\t").arg(details.Connection) + QLatin1String(text);
    };
    QCOMPARE(store.Details(0).Connection, store.Details(1).Connection);
    QVERIFY(store.Details(0).Connection >= 1);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), copied(1, "second") + u'\n' + copied(0, "first"));

    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+d"), QStringLiteral("ctrl+c")});
    QTRY_VERIFY(!list.DetailsShown());
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second\nfirst"));
}

// Ctrl+F, a word, Enter, Escape and Ctrl+C copy the match found; then
// Ctrl+F and Alt+O show the matching rows alone, a click in the list keeps
// the bar open, and Ctrl+A and Ctrl+C copy those rows and no others.
void TMainFormX11Test::findBarFindsAndFilters()
{
    InsertRows(*form_, {"alpha one", "beta", "Alpha two", "gamma"});
    TMemo &list = *form_->ReceivedDataList;
    TFindBar &bar = *form_->FindBar;
    QVERIFY(bar.isHidden());

    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+f")});
    QTRY_VERIFY(bar.isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), bar.Field());
    XdoTool({QStringLiteral("type"), QStringLiteral("alpha")});
    QTRY_COMPARE(bar.Field()->text(), QStringLiteral("alpha"));
    // From the caret at the top down, and case does not count.
    QTRY_COMPARE(list.CaretPosition(), (TMemoPosition{1, 5}));
    QCOMPARE(list.SelectedText(), QStringLiteral("Alpha"));
    QTRY_COMPARE(bar.CountText(), QStringLiteral("1 of 2"));

    XdoTool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE(list.CaretPosition(), (TMemoPosition{3, 5}));
    QTRY_COMPARE(bar.CountText(), QStringLiteral("2 of 2"));
    XdoTool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(bar.isHidden());
    QTRY_COMPARE(QApplication::focusWidget(), &list);
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha"));

    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+f"), QStringLiteral("alt+o")});
    QTRY_VERIFY(bar.OnlyMatching()->isChecked());
    QTRY_COMPARE(list.ShownRows().Count(), 2);
    const QPoint inList = list.viewport()->mapToGlobal(list.viewport()->rect().center());
    XdoTool({QStringLiteral("mousemove"),
             QString::number(inList.x()),
             QString::number(inList.y()),
             QStringLiteral("click"),
             QStringLiteral("1")});
    QTRY_COMPARE(QApplication::focusWidget(), &list);
    QVERIFY(bar.isVisible());
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Alpha two\nalpha one"));

    // Closing the bar shows every row again.
    XdoTool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(bar.isHidden());
    QCOMPARE(list.ShownRows().Count(), 4);
}

// A client streams 200 lines a second. Ctrl+F, a word and Enter go to the
// match after the first found; for the two seconds after, the match's row
// stays at the same height and keeps its number while rows arrive above it.
// Escape, once the stream has ended, leaves it selected and in sight.
void TMainFormX11Test::findHoldsTheMatchWhileRowsStream()
{
    TMemo &list = *form_->ReceivedDataList;
    TFindBar &bar = *form_->FindBar;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, form_->SplitsReceiver->Bindings.at(0).Port);
    QVERIFY(client.waitForConnected(5000));
    int sent = 0;
    QTimer stream;
    stream.setInterval(5);
    connect(&stream, &QTimer::timeout, this, [&] {
        client.write(QStringLiteral("line %1%2\r\n").arg(sent).arg(sent % 20 == 0 ? " needle" : "").toLatin1());
        ++sent;
    });
    stream.start();
    QTRY_VERIFY_WITH_TIMEOUT(list.Lines().Count() >= 100, 10000);

    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+f")});
    QTRY_COMPARE(QApplication::focusWidget(), bar.Field());
    XdoTool({QStringLiteral("type"), QStringLiteral("needle")});
    QTRY_COMPARE(bar.Field()->text(), QStringLiteral("needle"));
    // Which match the typing lands on depends on the rows that came while
    // it went on; Enter goes to the next.
    const TRowFinder &finder = bar.Finder();
    QTRY_VERIFY(finder.CurrentNumber().has_value());
    const std::size_t first = *finder.CurrentNumber();
    XdoTool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE(finder.CurrentNumber(), std::optional<std::size_t>(first + 1));
    QTRY_VERIFY(!list.RowsPending());
    const QRect match = list.CaretRect();
    const QString row = list.ShownRow(list.CaretPosition().Row);
    const int rowsBefore = list.Lines().Count();

    QTest::qWait(2000);
    QTRY_VERIFY(!list.RowsPending());
    QVERIFY2(list.Lines().Count() > rowsBefore + 100, "the stream went on");
    QCOMPARE(list.CaretRect(), match);
    QCOMPARE(list.ShownRow(list.PositionAt(match.center()).Row), row);
    QCOMPARE(finder.CurrentNumber(), std::optional<std::size_t>(first + 1));

    // Closed, the bar gives the list back its motion: with the stream
    // still running the match would soon move on down.
    stream.stop();
    QTRY_COMPARE(list.Lines().Count(), sent);
    XdoTool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(bar.isHidden());
    QCOMPARE(list.SelectedText(), QStringLiteral("needle"));
    QVERIFY(list.viewport()->rect().contains(list.CaretRect()));
}

// The Scroll Lock key turns Keep View Still on and off, as the window
// system delivers it, with the focus in the list or in the find bar.
void TMainFormX11Test::scrollLockKeepsTheViewStill()
{
    TMemo &list = *form_->ReceivedDataList;
    XdoTool({QStringLiteral("key"), QStringLiteral("Scroll_Lock")});
    QTRY_VERIFY(list.KeptStill());
    QCOMPARE(form_->StatusBar1->currentMessage(),
             QStringLiteral("View held: 0 new rows above. Scroll Lock follows again."));
    // With the focus in the find bar too.
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+f")});
    QTRY_COMPARE(QApplication::focusWidget(), form_->FindBar->Field());
    XdoTool({QStringLiteral("key"), QStringLiteral("Scroll_Lock")});
    QTRY_VERIFY(!list.KeptStill());
    QVERIFY(form_->StatusBar1->currentMessage().isEmpty());
}

// Ctrl+S opens the dialog on a name of the moment in the documents folder;
// Enter takes it, and the file holds the rows, oldest first.
void TMainFormX11Test::ctrlSSavesThroughTheDialog()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    InsertRows(*form_, {"first", "bell \x07", "third"});

    QString proposed;
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, this, [&answer, &proposed] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isActiveWindow()) {
            return;
        }
        answer.stop();
        proposed = dialog->selectedFiles().value(0);
        XdoTool({QStringLiteral("key"), QStringLiteral("Return")});
    });
    answer.start();
    const QString before = TSaveRowsCommand::ProposedName(QDateTime::currentDateTime());
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
    QTRY_VERIFY_WITH_TIMEOUT(!proposed.isEmpty(), 10000);
    const QString after = TSaveRowsCommand::ProposedName(QDateTime::currentDateTime());
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    const QFileInfo file(proposed);
    QCOMPARE(file.absolutePath(), QDir(home.filePath(QStringLiteral("Documents"))).absolutePath());
    QVERIFY2(file.fileName() >= before && file.fileName() <= after, qPrintable(file.fileName()));
    QTRY_VERIFY(file.exists() && form_->SaveRows->Running() == nullptr);
    QFile saved(proposed);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("first\nbell \xe2\x90\x87\nthird\n"));
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TMainThreadQueue queue([&app](const std::exception_ptr &error) { app.HandleException(error); });
    TMainFormX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormX11Test.moc"
