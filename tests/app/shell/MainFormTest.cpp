// The main window: its layout, focus order, button, closing, and the
// receiver that lives as long as the window.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "WidgetTesting.h"
#include "WindowTesting.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

}  // namespace

// Each test builds its own window on the one queue that main owns, with port 0 so that the system
// picks a free port and runs don't collide. The exception is the test of a taken port, which
// passes that port on purpose.
class TMainFormTest : public QObject {
    Q_OBJECT

public:
    explicit TMainFormTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    void layout_data();
    void layout();
    void controls();
    void tabMovesBetweenButtonAndList();
    void focusStartsOnListAndClickLeavesIt();
    void heldKeyClicksOnce_data();
    void heldKeyClicksOnce();
    void screenReaderSeesNamedControls();
    void clearButton_data();
    void clearButton();
    void closingEndsMainLoopAndKeepsWindow();

    void receiverListensWhileWindowExists();
    void windowNotMadeWhenPortTaken();

private:
    // Not owned; main keeps the queue alive until the tests have run.
    TMainThreadQueue &queue_;
};

void TMainFormTest::layout_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("designed size") << QSize(640, 480);
    QTest::newRow("smaller") << QSize(320, 200);
    QTest::newRow("larger") << QSize(1000, 700);
    QTest::newRow("narrow and tall") << QSize(250, 600);
}

void TMainFormTest::layout()
{
    QFETCH(QSize, size);

    TVintrelTestMainForm form(queue_, 0);
    // The designed size must hold from construction, before the window is shown.
    QCOMPARE(form.size(), QSize(640, 480));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(size);
    // A window system may apply a resize later, so the size is awaited, and the events handled
    // after it let the children be laid out again.
    QTRY_COMPARE(form.size(), size);
    QCoreApplication::processEvents();

    const int width = size.width();
    const int height = size.height();
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, width, 33));
    QCOMPARE(form.ClearResultsBtn->parentWidget(), form.Panel1);
    // The button keeps its place and size at every window size; the panel and the status bar
    // stretch in width alone.
    QCOMPARE(form.ClearResultsBtn->geometry(), QRect(8, 5, 80, 22));
    QCOMPARE(form.StatusBar1->geometry(), QRect(0, height - 22, width, 22));
    // The list takes what the 33 pixels of the panel and the 22 of the status bar leave. At 320 by
    // 200 that is 320 by 145, starting at y = 33.
    QCOMPARE(form.ReceivedDataList->geometry(), QRect(0, 33, width, height - 33 - 22));
}

void TMainFormTest::controls()
{
    TVintrelTestMainForm form(queue_, 0);

    QCOMPARE(form.windowTitle(), QStringLiteral("Vintrel plugin test"));
    QCOMPARE(form.ClearResultsBtn->text(), QStringLiteral("Clear list"));
    QVERIFY(form.ClearResultsBtn->isEnabled());

    QVERIFY(form.StatusBar1->isSizeGripEnabled());
    QVERIFY(form.StatusBar1->currentMessage().isEmpty());
    // Direct children only, since a label or other widget added to the bar would be one of them.
    for (QWidget *child : form.StatusBar1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        QVERIFY2(qobject_cast<QSizeGrip *>(child) != nullptr, "the status bar holds nothing but its size grip");
    }

    TMemo *list = form.ReceivedDataList;
    QVERIFY(list->ReadOnly());
    QCOMPARE(list->Lines().Count(), 0);
    QVERIFY(!form.isVisible());  // shown by the program entry, not by construction
}

void TMainFormTest::tabMovesBetweenButtonAndList()
{
    TVintrelTestMainForm form(queue_, 0);
    ShowActive(form);
    // The steps below count from the button, but a new window starts with the focus on the list.
    form.ClearResultsBtn->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.ClearResultsBtn);

    // With two stops in the ring, Tab and Shift+Tab both go to the list and then back to the
    // button. Each key is sent to the widget that has the focus, so the list must pass Tab on and
    // not keep it.
    const QList<std::pair<Qt::Key, QWidget *>> steps{
        {Qt::Key_Tab, form.ReceivedDataList},
        {Qt::Key_Tab, form.ClearResultsBtn},
        {Qt::Key_Backtab, form.ReceivedDataList},
        {Qt::Key_Backtab, form.ClearResultsBtn},
    };
    for (const auto &[key, next] : steps) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TMainFormTest::focusStartsOnListAndClickLeavesIt()
{
    TVintrelTestMainForm form(queue_, 0);
    // TabFocus lets the keyboard reach the button but keeps a mouse click from moving the focus
    // there. Otherwise Enter or Space after a click would clear the list again.
    QCOMPARE(form.ClearResultsBtn->focusPolicy(), Qt::TabFocus);
    QCOMPARE(form.ReceivedDataList->focusPolicy(), Qt::StrongFocus);
    ShowActive(form);
    QTRY_COMPARE(QApplication::focusWidget(), form.ReceivedDataList);

    form.ReceivedDataList->Lines().Insert(0, QStringLiteral("a"));
    QTest::mouseClick(form.ClearResultsBtn, Qt::LeftButton);
    QCOMPARE(form.ReceivedDataList->Lines().Count(), 0);
    QCOMPARE(QApplication::focusWidget(), form.ReceivedDataList);
}

void TMainFormTest::heldKeyClicksOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("repeatsMarked");

    // Two kinds of repeat times three keys give six rows.
    for (const bool marked : {true, false}) {
        const char *how = marked ? "marked" : "unmarked";
        QTest::addRow("Space, repeats %s", how) << int(Qt::Key_Space) << marked;
        QTest::addRow("Enter, repeats %s", how) << int(Qt::Key_Enter) << marked;
        QTest::addRow("Return, repeats %s", how) << int(Qt::Key_Return) << marked;
    }
}

// A held key arrives as one press, repeats while it is down, and a release.
// Each repeat is a release and a press with the same timestamp; on a busy
// machine they may arrive without the mark of a repeat.
void TMainFormTest::heldKeyClicksOnce()
{
    QFETCH(int, key);
    QFETCH(bool, repeatsMarked);

    TVintrelTestMainForm form(queue_, 0);
    ShowActive(form);
    form.ClearResultsBtn->setFocus();
    QTRY_VERIFY(form.ClearResultsBtn->hasFocus());
    int clicks = 0;
    connect(form.ClearResultsBtn, &QPushButton::clicked, this, [&clicks] { ++clicks; });

    // The text a keyboard would send along: a blank for Space, a carriage return for Enter and
    // Return.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    // Times are in milliseconds and set by hand. The press is at 1000, the five repeats at 1040 to
    // 1200, and the last release at 1500.
    quint64 time = 1000;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    press.setTimestamp(time);
    QApplication::sendEvent(form.ClearResultsBtn, &press);
    for (int repeat = 0; repeat < 5; ++repeat) {
        time += 40;
        // Release and press of one repeat share a timestamp. In the unmarked rows that is the only
        // sign in the events that the key was not really let go and pressed anew.
        QKeyEvent repeatedRelease(QEvent::KeyRelease, key, Qt::NoModifier, text, repeatsMarked);
        repeatedRelease.setTimestamp(time);
        QApplication::sendEvent(form.ClearResultsBtn, &repeatedRelease);
        QKeyEvent repeatedPress(QEvent::KeyPress, key, Qt::NoModifier, text, repeatsMarked);
        repeatedPress.setTimestamp(time);
        QApplication::sendEvent(form.ClearResultsBtn, &repeatedPress);
    }
    // The real release: no press follows with the same time, so it ends the hold.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    release.setTimestamp(time + 300);
    QApplication::sendEvent(form.ClearResultsBtn, &release);

    // Whether the click comes at the press or at the release is left open; it must come once.
    QCOMPARE(clicks, 1);
}

void TMainFormTest::screenReaderSeesNamedControls()
{
    TVintrelTestMainForm form(queue_, 0);
    ShowActive(form);

    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Vintrel plugin test"));

    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(form.ClearResultsBtn);
    QVERIFY(button);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Clear list"));
    QVERIFY(button->state().focusable);

    // What the list's text interface tells is the list's own, tested beside
    // it; its name and description are the window's.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form.ReceivedDataList);
    QVERIFY(list);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Received lines"));
    QCOMPARE(list->text(QAccessible::Description),
             QStringLiteral("Every line received from the plug-in, newest at the top"));

    // Both are reachable from the window, as a screen reader walks it.
    QSet<QString> names;
    // A breadth-first walk: nodes are taken from the front and their children added at the back,
    // until the whole tree below the window has been named.
    QList<QAccessibleInterface *> pending{window};
    while (!pending.isEmpty()) {
        QAccessibleInterface *node = pending.takeFirst();
        names.insert(node->text(QAccessible::Name));
        for (int i = 0; i < node->childCount(); ++i) {
            pending.append(node->child(i));
        }
    }
    QVERIFY(names.contains(QStringLiteral("Clear list")));
    QVERIFY(names.contains(QStringLiteral("Received lines")));
}

void TMainFormTest::clearButton_data()
{
    QTest::addColumn<int>("key");  // 0: a mouse click

    QTest::newRow("mouse click") << 0;
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TMainFormTest::clearButton()
{
    QFETCH(int, key);

    TVintrelTestMainForm form(queue_, 0);
    ShowActive(form);
    form.ReceivedDataList->Lines().Insert(0, QStringLiteral("a"));
    form.ReceivedDataList->Lines().Insert(0, QStringLiteral("b"));

    // The mouse needs no focus, but a key goes to the focused widget, so the button is given the
    // focus first.
    if (key == 0) {
        QTest::mouseClick(form.ClearResultsBtn, Qt::LeftButton);
    } else {
        form.ClearResultsBtn->setFocus();
        QTRY_VERIFY(form.ClearResultsBtn->hasFocus());
        QTest::keyClick(form.ClearResultsBtn, Qt::Key(key));
    }

    QCOMPARE(form.ReceivedDataList->Lines().Count(), 0);
    // An emptied list must not keep a scroll range from the rows it had.
    QCOMPARE(form.ReceivedDataList->verticalScrollBar()->maximum(), 0);
}

void TMainFormTest::closingEndsMainLoopAndKeepsWindow()
{
    TVintrelTestMainForm form(queue_, 0);
    ShowActive(form);
    // Starts as true so that the check below fails if the timer never ran, and not just if the
    // window agreed to close.
    bool closed = true;
    // A zero timer fires once exec() is running. Closing earlier would be lost, since a quit
    // before the loop starts does not end it.
    QTimer::singleShot(0, &form, [&] { closed = form.close(); });
    bool loopStuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    // If closing doesn't end the loop, this does after ten seconds, so that the test fails instead
    // of hanging.
    connect(&guard, &QTimer::timeout, this, [&] {
        loopStuck = true;
        QCoreApplication::quit();
    });
    guard.start(10000);

    QCoreApplication::exec();

    QVERIFY(!loopStuck);
    // close() returns false because the window refuses the close event, although the main loop
    // ends all the same.
    QVERIFY(!closed);
    // The window goes only when it is destroyed, after the receiver is off.
    QVERIFY(form.isVisible());
    QVERIFY(form.SplitsReceiver->Active());
}

void TMainFormTest::receiverListensWhileWindowExists()
{
    // Held by pointer so that the window can be destroyed in the middle of the test.
    auto form = std::make_unique<TVintrelTestMainForm>(queue_, 0);
    QVERIFY(form->SplitsReceiver->Active());
    QVERIFY(!form->SplitsReceiver->Bindings.empty());

    // Every binding greets; the window's hook and handler make every line,
    // even a command word of the server's own, an acknowledged split.
    const QList<QHostAddress> addresses{QHostAddress::LocalHost, QHostAddress::LocalHostIPv6};
    for (std::size_t binding = 0; binding < form->SplitsReceiver->Bindings.size(); ++binding) {
        QTcpSocket client;
        client.connectToHost(addresses.at(qsizetype(binding)), SplitPort(*form, binding));
        QVERIFY(client.waitForConnected(5000));
        QCOMPARE(ReadExactly(client, 13), QByteArray::fromStdString(kGreeting));
        client.write("first split\r\nHelp\nSplit x\r\n");
        // Three lines, with CR LF and bare LF mixed, give three replies of 8 bytes each, 24 in
        // all.
        QCOMPARE(ReadExactly(client, 24), QByteArray("200 Ok\r\n200 Ok\r\n200 Ok\r\n"));
    }

    QTcpSocket idle;
    // Read now, because the port is needed again after the window that knows it is gone.
    const std::uint16_t port = SplitPort(*form);
    idle.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(idle.waitForConnected(5000));
    // Reading the greeting proves that the server has taken the connection, and it empties the
    // buffer, so any byte found later was sent on closing.
    QCOMPARE(ReadExactly(idle, 13), QByteArray::fromStdString(kGreeting));

    form.reset();

    // The client's connection was closed without a byte, and nothing listens.
    QVERIFY(idle.state() == QAbstractSocket::UnconnectedState || idle.waitForDisconnected(5000));
    QCOMPARE(idle.readAll(), QByteArray());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(5000));
    // Refused, and not merely timed out: the port itself is closed.
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void TMainFormTest::windowNotMadeWhenPortTaken()
{
    QTcpServer holder;
    // Takes a free port on all IPv4 addresses and keeps it for the whole test, so the window's own
    // bind must fail.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));

    QString message;
    try {
        TVintrelTestMainForm form(queue_, holder.serverPort());
        QFAIL("the window was made although its port is taken");
    } catch (const EIdCouldNotBindSocket &failure) {
        message = QString::fromUtf8(failure.what());
    }

    QCOMPARE(message, QStringLiteral("Could not bind socket. Address and port are already in use."));
    // The constructor threw, so no half-made window may be left among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        QVERIFY(qobject_cast<TVintrelTestMainForm *>(widget) == nullptr);
    }
}

// Written out in place of QTEST_MAIN because the test needs a TApplication and a queue. The order
// matters: the queue's handler refers to app and the test refers to the queue, and they are
// destroyed in reverse.
int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TMainFormTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
