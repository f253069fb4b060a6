// Saving the rows the list shows: which rows, in what order and how each
// reads in the file, with details and with a filter; a clear of the list
// while the save runs; a cancel and a failure, which leave no file; and a
// save the system refuses midway, which says the system's reason.

#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>
#include <vintrel_save/RowSave.h>
#include <vintrel_save/SaveRowsCommand.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace {

// Fills a real TMemo with rows, lets a TSaveRowsCommand write them to a temporary folder and
// compares the file byte for byte with text built from the same notation. InsertRows and FileText
// both read "text@connection" and both derive a row's time from this base, in microseconds, so the
// two must change together. Each data row of save() gives the rows, the filter, the details
// setting and what disturbs the save. The test sets the list up first, starts the save, disturbs
// it, and looks at the folder only after Ended has come.
constexpr std::int64_t kBaseUs = 1'700'000'000'000'000;

// A row "text@3" came from connection 3, 3 ms after the base time.
void InsertRows(TMemo &memo, const QStringList &rows)
{
    for (const QString &row : rows) {
        // The last '@' counts, so the text may hold others. A row without one keeps its whole text
        // and gets connection 0 and the base time.
        const qsizetype at = row.lastIndexOf(u'@');
        const std::string text = (at < 0 ? row : row.left(at)).toStdString();
        const std::uint32_t connection = at < 0 ? 0 : row.mid(at + 1).toUInt();
        // Each row goes in at index 0, above the one before, so the list ends up newest first
        // while the test data and the expected file are oldest first.
        memo.Lines().Insert(0, text, TRowStore::TRowDetails{kBaseUs + std::int64_t{connection} * 1000, connection});
    }
}

QStringList Numbered(int count)
{
    QStringList rows;
    for (int i = 0; i < count; ++i) {
        rows << QStringLiteral("row %1@1").arg(i);
    }
    return rows;
}

// The file's lines: "text@3" with details becomes the date and time of
// connection 3's rows, "#3" and the text, TAB between them.
QByteArray FileText(const QStringList &lines, bool details)
{
    QString text;
    for (const QString &line : lines) {
        const qsizetype at = line.lastIndexOf(u'@');
        // With details a line should carry its '@': without one the whole line is read as the
        // connection number, which gives 0 for ordinary text.
        if (details) {
            const std::uint32_t connection = line.mid(at + 1).toUInt();
            // Microseconds are cut to milliseconds: connection 3 gives 1'700'000'000'003, which
            // reads as local time ending in ".003".
            text += QDateTime::fromMSecsSinceEpoch((kBaseUs + std::int64_t{connection} * 1000) / 1000)
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                    QStringLiteral("\t#%1\t").arg(connection);
        }
        // The newline ends each line rather than separating lines, so an empty list expects an
        // empty file.
        text += (at < 0 ? line : line.left(at)) + u'\n';
    }
    return text.toUtf8();
}

}  // namespace

class TSaveRowsTest : public QObject {
    Q_OBJECT

private slots:
    void inTheListsMenu();
    void proposedName();
    void save_data();
    void save();
    void systemRefusesTheRows_data();
    void systemRefusesTheRows();
    void jsonLinesReadBack();
};

// Below "Show Details", with its shortcut, and disabled while a save runs.
void TSaveRowsTest::inTheListsMenu()
{
    QWidget window;
    auto *memo = new TMemo(&window);
    // Declared after the window, so it is destroyed before the window deletes the memo the command
    // refers to.
    TSaveRowsCommand command(*memo, window);
    memo->AddMenuAction(command.Action());
    window.show();
    InsertRows(*memo, {"a row"});
    QTemporaryDir folder;
    for (const bool saving : {false, true}) {
        if (saving) {
            command.SaveTo(folder.filePath(QStringLiteral("rows.txt")));
        }
        bool seen = false;
        // Set up before the event is sent, because the menu runs its own loop and sendEvent
        // returns only once the menu has closed. The timer fires inside that loop.
        QTimer::singleShot(0, memo, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = true;
                const QList<QAction *> actions = menu->actions();
                // Closed before anything is compared: a failure must not
                // leave the menu's loop running.
                menu->close();
                const auto at = [&actions](const QString &text) {
                    return std::find_if(actions.begin(), actions.end(), [&text](const QAction *action) {
                        return action->text() == text;
                    });
                };
                const auto details = at(QStringLiteral("Show Details"));
                const auto save = at(QStringLiteral("Save Rows…"));
                // A check that fails in here returns from the lambda only, but still marks the
                // test as failed. Both iterators are checked against the end before they are
                // compared or dereferenced.
                QVERIFY(details != actions.end());
                QVERIFY(save != actions.end());
                // Both iterators point into the same list, so the smaller one is the entry higher
                // up in the menu.
                QVERIFY(details < save);
                QCOMPARE((*save)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
                QVERIFY((*save)->isShortcutVisibleInContextMenu());
                QCOMPARE((*save)->isEnabled(), !saving);
            }
        });
        const QPoint position(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, memo->viewport()->mapToGlobal(position));
        QApplication::sendEvent(memo->viewport(), &event);
        // Without this the test would pass with nothing compared if no menu had opened.
        QVERIFY(seen);
    }
    // The second pass started a save. It has to end before the temporary folder, which is
    // destroyed first, goes away.
    QTRY_COMPARE(command.Running(), nullptr);
}

void TSaveRowsTest::proposedName()
{
    // Month, day and time parts of one digit are padded: 7:08:09 becomes 070809.
    QCOMPARE(TSaveRowsCommand::ProposedName(QDateTime(QDate(2026, 12, 5), QTime(7, 8, 9))),
             QStringLiteral("vintrel-20261205-070809.txt"));
}

void TSaveRowsTest::save_data()
{
    QTest::addColumn<QStringList>("rows");  // oldest first
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("details");
    // What happens once the save has begun: "", "clear", "clear midway"
    // (after some rows are written), "filter again", "drop" (the oldest
    // rows asked to go) or "cancel"; or before it: "dropped" (the oldest
    // rows gone).
    QTest::addColumn<QString>("during");
    QTest::addColumn<bool>("folderMissing");
    QTest::addColumn<QStringList>("lines");  // the file's, or empty: no file

    const QStringList rows{"alpha one@1", "beta@2", "Alpha two@1", "gamma@3"};
    QTest::newRow("every row, oldest first") << rows << "" << false << "" << false << rows;
    QTest::newRow("empty list") << QStringList() << "" << false << "" << false << QStringList();
    QTest::newRow("a filter's rows") << rows << "alpha" << false << "" << false
                                     << QStringList{"alpha one@1", "Alpha two@1"};
    QTest::newRow("details: date, time and connection") << rows << "" << true << "" << false << rows;
    QTest::newRow("details and a filter on them")
        << rows << "#1" << true << "" << false << QStringList{"alpha one@1", "Alpha two@1"};
    QTest::newRow("control characters and U+FFFD") << QStringList{QStringLiteral("bell\x07"),
                                                                  QStringLiteral("\x1b[31mred"),
                                                                  QStringLiteral("cr\rlf\n"),
                                                                  QStringLiteral("del\x7f"),
                                                                  QStringLiteral("tab\tpictured"),
                                                                  QStringLiteral("n") + QChar(0) + QStringLiteral("ul"),
                                                                  QStringLiteral("bad \uFFFD byte"),
                                                                  QStringLiteral("wide \u00e9\x1b\u0085 row")}
                                                   << "" << false << "" << false
                                                   << QStringList{QStringLiteral("bell\u2407"),
                                                                  QStringLiteral("\u241b[31mred"),
                                                                  QStringLiteral("cr\u240dlf\u240a"),
                                                                  QStringLiteral("del\u2421"),
                                                                  QStringLiteral("tab\u2409pictured"),
                                                                  QStringLiteral("nul"),
                                                                  QStringLiteral("bad \uFFFD byte"),
                                                                  QStringLiteral("wide \u00e9\u241b\uFFFD row")};
    QTest::newRow("clear as the save begins") << rows << "" << false << "clear" << false << rows;
    QTest::newRow("clear as a filter's save begins")
        << rows << "alpha" << true << "clear" << false << QStringList{"alpha one@1", "Alpha two@1"};
    // Enough rows, with details (the slower format), that the first slice
    // cannot write them all: a fast machine writes some 140,000 in one.
    QTest::newRow("clear midway") << Numbered(600'000) << "" << true << "clear midway" << false << Numbered(600'000);
    QTest::newRow("another filter as the save begins")
        << rows << "gamma" << false << "filter again" << false << QStringList{"gamma@3"};
    constexpr int kBlock = 65536;
    QTest::newRow("the rows kept once the oldest went")
        << Numbered(2 * kBlock + 3) << "" << true << "dropped" << false << Numbered(2 * kBlock + 3).mid(kBlock);
    QTest::newRow("a filter's rows kept once the oldest went")
        << Numbered(2 * kBlock + 3) << "row 13" << false << "dropped" << false
        << Numbered(2 * kBlock + 3).mid(kBlock).filter(QRegularExpression(QStringLiteral("^row 13")));
    QTest::newRow("none goes while a save writes them")
        << Numbered(2 * kBlock + 3) << "" << false << "drop" << false << Numbered(2 * kBlock + 3);
    QTest::newRow("cancel leaves the file there was")
        << rows << "" << false << "cancel" << false << QStringList{"there before"};
    QTest::newRow("a folder that is not there") << rows << "" << false << "" << true << QStringList();
}

void TSaveRowsTest::save()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, filter);
    QFETCH(bool, details);
    QFETCH(QString, during);
    QFETCH(bool, folderMissing);
    QFETCH(QStringList, lines);

    QWidget window;
    auto *memo = new TMemo(&window);
    (new QVBoxLayout(&window))->addWidget(memo);
    TRowFinder finder(*memo);
    TSaveRowsCommand command(*memo, window);
    InsertRows(*memo, rows);
    memo->SetDetailsShown(details);
    if (!filter.isEmpty()) {
        finder.Find(filter, false);
        finder.SetFilterOn(true);
        QTRY_VERIFY(!finder.Scanning());
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(folderMissing ? QStringLiteral("gone/rows.txt") : QStringLiteral("rows.txt"));
    if (during == "cancel") {
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("there before\n");
    }
    QSignalSpy ended(&command, &TSaveRowsCommand::Ended);
    if (during == "dropped") {
        QCOMPARE(memo->Lines().DropOldestRows(), std::size_t{65536});
        QTRY_VERIFY(!finder.Scanning());
    }

    command.SaveTo(path);
    const std::size_t clearedBytes = memo->Lines().MemoryBytes();
    // Outlives the save, which goes on telling of its progress.
    std::size_t writtenAtClear = 0;
    if (during == "clear") {
        memo->Lines().Clear();
        InsertRows(*memo, {"after the clear@4"});
        QCOMPARE(memo->ShownRows().Count(), filter.isEmpty() ? 1 : 0);
    } else if (during == "clear midway") {
        // After the first slice, with the rest still to write.
        const TRowSave *save = command.Running();
        QVERIFY(save != nullptr);
        connect(save, &TRowSave::Progressed, memo, [memo, save, &writtenAtClear] {
            if (writtenAtClear == 0) {
                writtenAtClear = save->Written();
                memo->Lines().Clear();
                InsertRows(*memo, {"after the clear@4"});
            }
        });
        QTRY_VERIFY(writtenAtClear > 0);
        QVERIFY(writtenAtClear < static_cast<std::size_t>(rows.size()));
    } else if (during == "drop") {
        QCOMPARE(memo->Lines().DropOldestRows(), std::size_t{0});
    } else if (during == "filter again") {
        finder.Find(QStringLiteral("beta"), false);
    } else if (during == "cancel") {
        QVERIFY(command.Running() != nullptr);
        const_cast<TRowSave *>(command.Running())->Cancel();
    }
    if (during.startsWith("clear")) {
        // The rows cleared stay for the save, and count until it ends.
        QCOMPARE(memo->Lines().Count(), 1);
        QVERIFY(memo->Lines().MemoryBytes() >= clearedBytes);
    }
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(command.Running(), nullptr);
    if (during == "drop") {
        // Once the save has let go of them.
        QCOMPARE(memo->Lines().DropOldestRows(), std::size_t{65536});
    }
    const bool saved = ended.at(0).at(0).toBool();
    QCOMPARE(ended.at(0).at(1).toBool(), during.startsWith("clear") || during == "filter again");

    auto *box = window.findChild<QMessageBox *>();
    QCOMPARE(box != nullptr, folderMissing);
    if (folderMissing) {
        QVERIFY(!saved);
        QVERIFY(box->text().contains(QDir::toNativeSeparators(path)));
        QVERIFY(box->text().contains(QStringLiteral("No such file or directory")));
        box->close();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("gone"))));
        return;
    }
    QCOMPARE(saved, during != "cancel");
    // Nothing beside the file: the file it was written as has taken its name.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"rows.txt"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), FileText(lines, details && during != "cancel"));
    if (during.startsWith("clear")) {
        // And go once it has ended.
        TRowStore alone;
        alone.Append(std::string_view("after the clear"));
        alone.SetDetails(0, TRowStore::TRowDetails{kBaseUs + 4000, 4});
        QCOMPARE(memo->Lines().MemoryBytes(), alone.MemoryBytes());
    }
}

// The rows reach a limit of the system midway: the process's file-size
// limit, or a disk that is full. The box names the system's reason, no file
// is left, not even the one written, and the process goes on: each save
// runs in a process of its own, where the limit holds nothing else back.
void TSaveRowsTest::systemRefusesTheRows_data()
{
    QTest::addColumn<bool>("fullDisk");  // else a file-size limit
    QTest::addColumn<QString>("reason");
    QTest::newRow("file-size limit") << false << "File too large";
    QTest::newRow("full disk") << true << "No space left on device";
}

void TSaveRowsTest::systemRefusesTheRows()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);

    const QString saveRowsOnce = QStringLiteral(VINTREL_SAVE_ROWS_ONCE);
    QTemporaryDir folder;
    // The 40,000 rows take 1.6 MB.
    QProcess save;
    if (fullDisk) {
        // A disk of 1 MiB over the folder, in a mount namespace of its own;
        // skipped where no mount can be made.
        const QString mount = QStringLiteral("mount -t tmpfs -o size=1m vintrel-test \"$0\"");
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {"-m", "sh", "-c", mount, folder.path()});
        if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            QSKIP("no tmpfs can be mounted here");
        }
        save.start(QStringLiteral("unshare"),
                   {"-m", "sh", "-c", mount + QStringLiteral(" && exec \"$1\" \"$0\""), folder.path(), saveRowsOnce});
    } else {
        save.start(saveRowsOnce, {folder.path(), QStringLiteral("1000000")});
    }
    QVERIFY(save.waitForFinished(120'000));
    // Not ended by a signal.
    QCOMPARE(save.exitStatus(), QProcess::NormalExit);
    QCOMPARE(save.exitCode(), 0);
    // The box's text, then what the folder held, as the process saw it.
    const QStringList told = QString::fromLocal8Bit(save.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(told,
             QStringList{QStringLiteral("The rows could not be saved to %1: %2.")
                             .arg(QDir::toNativeSeparators(folder.filePath(QStringLiteral("rows.txt"))), reason)});
    QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

// JSON Lines, read back by a JSON parser: every row shown, oldest first,
// its local time with the offset, its connection, peer and gap, and its
// text exactly, quotes, backslashes and control characters too.
void TSaveRowsTest::jsonLinesReadBack()
{
    struct TRow {
        std::string Sent;
        QString Read;
        std::uint32_t Connection;
        std::uint32_t GapMs;
        std::int64_t Us;
    };
    const std::uint32_t none = TRowStore::TRowDetails::kNoGap;
    const std::vector<TRow> rows{
        {"plain", "plain", 1, none, kBaseUs + 123456},
        {"say \"hi\" \\ back", "say \"hi\" \\ back", 2, none, kBaseUs + 200000},
        {"\ttab \x01 \x1f \r\n\b\f end\x7f", "\ttab \x01 \x1f \r\n\b\f end\x7f", 1, 512, kBaseUs + 635456},
        {"\xc3\xbcn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80", QStringLiteral("ünï € 😀"), 2, 12345, kBaseUs + 12545000},
        {std::string("a\0b", 3), "ab", 1, 0, kBaseUs + 12545000},
        {"bad \xff byte", QStringLiteral("bad \uFFFD byte"), 1, 1, kBaseUs + 12546999},
    };
    QWidget window;
    auto *memo = new TMemo(&window);
    (new QVBoxLayout(&window))->addWidget(memo);
    TSaveRowsCommand command(*memo, window);
    command.SetPeers([](std::uint32_t connection) { return "127.0.0.1:" + std::to_string(4000 + connection); });
    for (const TRow &row : rows) {
        memo->Lines().Insert(0, row.Sent, TRowStore::TRowDetails{row.Us, row.Connection, row.GapMs});
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rows.jsonl"));
    QSignalSpy ended(&command, &TSaveRowsCommand::Ended);
    command.SaveTo(path);
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(ended.at(0).at(0).toBool());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), static_cast<qsizetype>(rows.size()) + 1);
    QVERIFY(lines.back().isEmpty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TRow &row = rows[i];
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)], &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + lines[qsizetype(i)]));
        const QJsonObject object = document.object();
        QCOMPARE(object.keys(), QStringList({"connection", "gap", "peer", "text", "time"}));
        QCOMPARE(object.value("text").toString(), row.Read);
        QCOMPARE(object.value("connection").toInt(), static_cast<int>(row.Connection));
        QCOMPARE(object.value("peer").toString(), QStringLiteral("127.0.0.1:%1").arg(4000 + row.Connection));
        if (row.GapMs == none) {
            QVERIFY(object.value("gap").isNull());
        } else {
            QCOMPARE(object.value("gap").toDouble(), row.GapMs / 1000.0);
        }
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(row.Us / 1000);
        const int offset = local.offsetFromUtc() / 60;
        const QString expected = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
                                 QStringLiteral("%1").arg(row.Us % 1000000, 6, 10, QLatin1Char('0')) +
                                 (offset < 0 ? u'-' : u'+') +
                                 QStringLiteral("%1:%2")
                                     .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                     .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
        QCOMPARE(object.value("time").toString(), expected);
    }
    // The object's fields in the order given, each as written.
    QVERIFY(lines[0].startsWith("{\"time\": \""));
    QVERIFY(
        lines[0].endsWith(", \"connection\": 1, \"peer\": \"127.0.0.1:4001\", \"gap\": null, \"text\": \"plain\"}"));
    QVERIFY(lines[2].contains("\"gap\": 0.512, \"text\": \"\\ttab \\u0001 \\u001f \\r\\n\\b\\f end\x7f\""));
}

QTEST_MAIN(TSaveRowsTest)

#include "SaveRowsTest.moc"
