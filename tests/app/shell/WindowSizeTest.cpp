// The window's size is the user's: nothing the status bar says, a long log
// path, the details' summary or a long notice, widens it or keeps it from
// being made narrower; a text that does not fit is cut where it matters
// least and shows whole as a tooltip.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "FittedText.h"
#include "StatusNotices.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// About 200 characters of folders, as a log kept deep in a project has.
QString LongFolder(const QTemporaryDir &root)
{
    // Grows by 28 characters or more a turn, counting up so that no two folders share a name: a
    // root of 20 characters ends at 216 after seven turns.
    QString folder = root.path();
    for (int i = 0; folder.size() < 200; ++i) {
        folder += QStringLiteral("/a-folder-with-a-long-name-%1").arg(i);
    }
    // mkpath makes the missing parents too; an empty string tells the caller that it failed, to be
    // checked before a log path is built on it.
    return QDir().mkpath(folder) ? folder : QString();
}

}  // namespace

class TWindowSizeTest : public QObject {
    Q_OBJECT

public:
    explicit TWindowSizeTest(TMainThreadQueue &queue) : queue_(queue) {}

private slots:
    // Qt Test pairs a slot with its _data slot by name and runs it once per row, so the two must
    // be renamed together.
    void fittedText_data();
    void fittedText();
    void sizeStaysTheUsers_data();
    void sizeStaysTheUsers();

private:
    // Borrowed from main, and has to outlive each window built on it.
    TMainThreadQueue &queue_;
};

void TWindowSizeTest::fittedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    // Counted in characters and turned into pixels by the test, so that the rows hold whatever the
    // font's size.
    QTest::addColumn<int>("width");  // in average characters
    QTest::addColumn<QString>("starts");
    QTest::addColumn<QString>("ends");

    const QString path = QStringLiteral("/home/someone/projects/a-plug-in/logs/today/vintrel.log");
    QTest::newRow("fits: whole") << QStringLiteral("Logging to /tmp/a.log") << QStringLiteral("/tmp/a.log") << 80
                                 << QStringLiteral("Logging to /tmp/a.log") << QStringLiteral("Logging to /tmp/a.log");
    // The words around the path take 61 characters of the 75, so about 14 are left for a path of
    // 55: its start and its end.
    QTest::newRow("a path: cut in its middle, the rest kept")
        << QStringLiteral("Logging to %1 stopped: File too large. 12 rows were not logged.").arg(path) << path << 75
        << QStringLiteral("Logging to /home")
        << QStringLiteral(".log stopped: File too large. 12 rows were not logged.");
    QTest::newRow("no path: cut in the middle")
        << QStringLiteral("Port 50499 (IPv4, IPv6) · 3 clients connected, 7 so far · 1,234 rows · 8 lines/s")
        << QString() << 30 << QStringLiteral("Port") << QStringLiteral("lines/s");
    // The same 61 characters exceed 20 before any of the path is added, so shortening the path
    // alone can't be enough.
    QTest::newRow("a path too long to help: the whole cut")
        << QStringLiteral("Logging to %1 stopped: File too large. 12 rows were not logged.").arg(path) << path << 20
        << QStringLiteral("Logg") << QStringLiteral("logged.");
}

void TWindowSizeTest::fittedText()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(QString, starts);
    QFETCH(QString, ends);

    const QFontMetrics metrics(QApplication::font());
    const int pixels = width * metrics.averageCharWidth();
    const QString fitted = FittedText(text, path, metrics, pixels);
    QVERIFY2(metrics.horizontalAdvance(fitted) <= pixels, qPrintable(fitted));
    QVERIFY2(fitted.startsWith(starts), qPrintable(fitted));
    QVERIFY2(fitted.endsWith(ends), qPrintable(fitted));
    // Checks both directions: a text that fits comes back untouched, and one that doesn't is
    // changed.
    QCOMPARE(fitted == text, metrics.horizontalAdvance(text) <= pixels);
}

void TWindowSizeTest::sizeStaysTheUsers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("log");
    QTest::addColumn<bool>("details");
    QTest::addColumn<bool>("notice");

    QTest::newRow("a long log path") << 640 << true << false << false;
    QTest::newRow("a long log path, details shown") << 640 << true << true << false;
    QTest::newRow("details in a narrow window") << 300 << false << true << false;
    QTest::newRow("a long notice in a narrow window") << 300 << false << false << true;
    QTest::newRow("all of them in a narrow window") << 300 << true << true << true;
}

void TWindowSizeTest::sizeStaysTheUsers()
{
    QFETCH(int, width);
    QFETCH(bool, log);
    QFETCH(bool, details);
    QFETCH(bool, notice);

    TVintrelTestMainForm form(queue_, 0);
    form.resize(width, 480);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Taken once the window is exposed, so that the size it really got is compared, not the one
    // asked for.
    const QSize before = form.size();

    QTemporaryDir root;
    if (log) {
        const QString folder = LongFolder(root);
        QVERIFY(!folder.isEmpty());
        QVERIFY(form.LogToFile->LogTo(folder + QStringLiteral("/vintrel-log.txt")));
    }
    if (details) {
        QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(form.ReceivedDataList->DetailsShown());
    }
    const QString cut = TStatusNotices::LineTooLongText(126, QStringLiteral("[::1]:51272"));
    if (notice) {
        form.Notices().LineTooLong(126, QStringLiteral("[::1]:51272"));
        // The status bar still reports the whole message here, however little of it the narrow
        // window has room for.
        QCOMPARE(form.StatusBar1->currentMessage(), cut);
    }
    // Layout changes are posted as events; without this the sizes below could be read before a
    // long text had its chance to widen the window.
    QCoreApplication::processEvents();

    QCOMPARE(form.size(), before);
    // 300 is also the narrowest width in the rows.
    QVERIFY2(form.minimumSizeHint().width() <= 300, qPrintable(QString::number(form.minimumSizeHint().width())));
    // What does not fit shows whole as a tooltip, and the notice keeps its
    // reason in sight.
    for (const QLabel *label : form.StatusBar1->findChildren<QLabel *>()) {
        if (label->isVisible()) {
            QVERIFY(label->width() <= width);
            // The contents rectangle leaves out the label's margins, so this is the room the text
            // really has.
            if (QFontMetrics(label->font()).horizontalAdvance(label->text()) > label->contentsRect().width()) {
                QCOMPARE(label->toolTip(), label->text());
            }
        }
    }
    if (notice) {
        // The cast is unchecked: it relies on the form making its status bar a TFittedStatusBar.
        const QString shown = static_cast<TFittedStatusBar *>(form.StatusBar1)->ShownMessage();
        QVERIFY2(shown.endsWith(QStringLiteral(": a line was over 16384 bytes.")), qPrintable(shown));
    }
    if (log) {
        // Ended here because root, declared after form, is destroyed before it and removes the
        // folder with the log.
        form.LogToFile->EndAll();
    }
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    // Declared after app, whose reference the handler holds, so the queue is destroyed first.
    TMainThreadQueue queue([&app](std::exception_ptr error) { app.HandleException(error); });
    TWindowSizeTest test(queue);
    return QTest::qExec(&test, argc, argv);
}

#include "WindowSizeTest.moc"
