/*
 * Activates widgets and feeds them input through xdotool, reporting failures through Qt Test.
 */
#include "WidgetTesting.h"

#include <QProcess>
#include <QTest>
#include <QWidget>

void ShowActive(QWidget &widget)
{
    widget.show();
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
}

void XdoTool(const QStringList &args)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    QVERIFY2(tool.waitForStarted(5000), "xdotool did not start");
    // waitForFinished would not turn this thread's event loop; this check does between polls.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 10000);
    QCOMPARE(tool.exitCode(), 0);
}
