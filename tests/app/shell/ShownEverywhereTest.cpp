// One rule for a row's control characters in every output: a row with a
// TAB, a CR, an ESC or a NUL, received from a real client, reads the same in
// the list's copy with and without details, in a save with and without
// details, in the log and on standard output: NUL dropped, every control
// character its picture, so that a line of the files with details has
// exactly the two TABs between its columns.

#include <vintrel_echo/RowEcho.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_save/SaveRowsCommand.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/FlowControl.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "TestClient.h"
#include "TestPipe.h"
#include "WindowTesting.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace {

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A line of a file with details: date and time, connection, text.
bool HasDetailsLine(const QByteArray &line, const QByteArray &text)
{
    static const QRegularExpression details(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t#1\t)"));
    return line.count('\t') == 2 && details.match(QString::fromUtf8(line)).hasMatch() && line.endsWith('\t' + text);
}

}  // namespace

class TShownEverywhereTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oneRuleInEveryOutput_data();
    void oneRuleInEveryOutput();

private:
    std::unique_ptr<TMainThreadQueue> queue_;
};

void TShownEverywhereTest::initTestCase()
{
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void TShownEverywhereTest::oneRuleInEveryOutput_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("TAB") << QByteArray("left\tright") << QStringLiteral("left\u2409right");
    QTest::newRow("two TABs") << QByteArray("\ta\tb\t") << QStringLiteral("\u2409a\u2409b\u2409");
    QTest::newRow("CR") << QByteArray("left\rright") << QStringLiteral("left\u240Dright");
    QTest::newRow("ESC") << QByteArray("\x1b[31mred") << QStringLiteral("\u241B[31mred");
    QTest::newRow("NUL") << QByteArray("nu\0l", 4) << QStringLiteral("nul");
    QTest::newRow("all of them") << QByteArray("a\tb\rc\x1b\0d", 8) << QStringLiteral("a\u2409b\u240Dc\u241Bd");
}

void TShownEverywhereTest::oneRuleInEveryOutput()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    const QByteArray shownUtf8 = shown.toUtf8();

    TPipe standardOutput;
    TRowEcho echo(standardOutput.WriteEnd(), 1 << 20);
    TVintrelTestMainForm form(*queue_, 0);
    form.FlowControl().EchoTo(&echo);
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("rows.log"));
    QVERIFY(form.LogToFile->LogTo(logPath));

    TestClient client(SplitPort(form));
    client.Send(line.toStdString() + "\r\n");
    QCOMPARE(client.Receive(21), std::string("200 Welcome\r\n200 Ok\r\n"));
    QTRY_COMPARE(form.ReceivedDataList->Lines().Count(), 1);
    TMemo &list = *form.ReceivedDataList;

    // Standard output: the row as shown, one line.
    QCOMPARE(QByteArray::fromStdString(ReadLines(standardOutput, 1)), shownUtf8 + '\n');

    // Copy, without details and with them: Select All takes the one row
    // whole, with its time and connection.
    list.SelectAll();
    list.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    list.SetDetailsShown(true);
    list.SelectAll();
    list.Copy();
    const QByteArray copied = QGuiApplication::clipboard()->text().toUtf8();
    QVERIFY2(copied.count('\t') == 2 && copied.endsWith("\t#1\t" + shownUtf8), copied.constData());

    // Save with details, then without.
    const QString withDetails = folder.filePath(QStringLiteral("details.txt"));
    form.SaveRows->SaveTo(withDetails);
    QTRY_VERIFY(form.SaveRows->Running() == nullptr);
    const QByteArray saved = ReadFile(withDetails);
    QVERIFY2(saved.endsWith('\n') && HasDetailsLine(saved.chopped(1), shownUtf8), saved.constData());
    list.SetDetailsShown(false);
    const QString plain = folder.filePath(QStringLiteral("plain.txt"));
    form.SaveRows->SaveTo(plain);
    QTRY_VERIFY(form.SaveRows->Running() == nullptr);
    QCOMPARE(ReadFile(plain), shownUtf8 + '\n');

    // The log, always with details.
    form.LogToFile->EndAll();
    const QByteArray logged = ReadFile(logPath);
    QVERIFY2(logged.endsWith('\n') && HasDetailsLine(logged.chopped(1), shownUtf8), logged.constData());
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TShownEverywhereTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShownEverywhereTest.moc"
