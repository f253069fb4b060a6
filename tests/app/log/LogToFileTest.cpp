// Logging every row to a file through the window, with real loopback clients:
// the rows the list held and every acknowledged line of a flood from several
// clients, each once and in its client's order; a clear of the list while
// the log catches up and while rows stream; a full disk, which ends the log
// with the count of rows it did not get while receiving goes on; a list
// that drops its oldest rows when full while a flood streams; and a close in
// the middle of a flood.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/FlowControl.h>
#include <vintrel_shell/TerminationSignals.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LineNoise.h"
#include "Replies.h"
#include "TestClient.h"
#include "WindowTesting.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Never reached by a passing test.
constexpr int kPatienceMs = 60000;

// A line as a client sends it; the bell is logged as its picture.
std::string FloodLine(int client, int line)
{
    return "client " + std::to_string(client) + " line " + std::to_string(line) + " " +
           LineNoise(std::uint64_t(std::uint32_t(client)) << 32 | std::uint32_t(line)) + " \a";
}

// Clients that each send numbered lines as fast as the receiver takes them
// and count the replies: a line is acknowledged once its reply has come.
class TFlood {
public:
    TFlood(std::uint16_t port, int clients, int lines) : acknowledged_(static_cast<std::size_t>(clients))
    {
        for (int c = 0; c < clients; ++c) {
            auto client = std::make_shared<TestClient>(port);
            clients_.push_back(client);
            threads_.emplace_back([client, c, lines] {
                constexpr int kLinesASend = 500;
                try {
                    for (int first = 0; first < lines; first += kLinesASend) {
                        std::string text;
                        for (int i = first; i < std::min(lines, first + kLinesASend); ++i) {
                            text += FloodLine(c, i) + "\r\n";
                        }
                        client->Send(text);
                    }
                } catch (const std::exception &) {
                    // The receiver closed: what was acknowledged counts.
                }
            });
            threads_.emplace_back([this, client, c, lines] {
                const std::size_t expected = kGreeting.size() + kOk.size() * static_cast<std::size_t>(lines);
                std::size_t received = 0;
                std::array<char, 65536> chunk{};
                for (;;) {
                    pollfd readable{client->Handle(), POLLIN, 0};
                    const ssize_t got = poll(&readable, 1, kPatienceMs) == 1
                                            ? recv(client->Handle(), chunk.data(), chunk.size(), 0)
                                            : 0;
                    received += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
                    if (received > kGreeting.size()) {
                        acknowledged_[static_cast<std::size_t>(c)] = (received - kGreeting.size()) / kOk.size();
                    }
                    if (got <= 0 || received >= expected) {
                        break;
                    }
                }
                ++done_;
            });
        }
    }
    // A sender still sending once the receiver has gone is stopped here
    // rather than waited for.
    ~TFlood()
    {
        for (const auto &client : clients_) {
            ::shutdown(client->Handle(), SHUT_RDWR);
        }
        threads_.clear();
    }
    TFlood(const TFlood &) = delete;
    TFlood &operator=(const TFlood &) = delete;

    // Every client has had its replies, or its connection has ended.
    bool Done() const { return done_ == acknowledged_.size(); }
    std::size_t Acknowledged(int client) const { return acknowledged_[static_cast<std::size_t>(client)]; }
    std::size_t Acknowledged() const
    {
        std::size_t all = 0;
        for (const auto &count : acknowledged_) {
            all += count;
        }
        return all;
    }

private:
    std::vector<std::atomic<std::size_t>> acknowledged_;
    std::atomic<std::size_t> done_{0};
    std::vector<std::shared_ptr<TestClient>> clients_;
    std::vector<std::jthread> threads_;
};

// The log's lines, each "YYYY-MM-DD HH:MM:SS.mmm<TAB>#N<TAB>text"; text
// alone for lines that are not in that form.
struct TLogged {
    QStringList texts;
    QList<int> connections;
    bool whole = true;
};

TLogged ReadLog(const QString &path, int skip = 0)
{
    static const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t#(\d+)\t(.*)$)"));
    QFile file(path);
    TLogged logged;
    if (!file.open(QIODevice::ReadOnly)) {
        logged.whole = false;
        return logged;
    }
    const QByteArray all = file.readAll();
    logged.whole = all.isEmpty() || all.endsWith('\n');
    QList<QByteArray> lines = all.split('\n');
    lines.removeLast();
    for (qsizetype i = skip; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(lines[i]));
        logged.connections << (match.hasMatch() ? match.captured(1).toInt() : -1);
        logged.texts << (match.hasMatch() ? match.captured(2) : QString::fromUtf8(lines[i]));
    }
    return logged;
}

// Checks that the log holds each client's lines once, in order, from its
// first on: all of them, or at least those acknowledged.
void CompareWithFlood(const TLogged &logged, int clients, int lines, const TFlood &flood, bool all)
{
    static const QRegularExpression text(QStringLiteral("^client (\\d+) line (\\d+) [0-9a-f]{32} \u2407$"));
    std::map<int, int> next;
    std::map<int, int> connectionOf;
    for (qsizetype i = 0; i < logged.texts.size(); ++i) {
        const QRegularExpressionMatch match = text.match(logged.texts[i]);
        if (!match.hasMatch()) {
            continue;
        }
        const int client = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[client]);
        ++next[client];
        QVERIFY(logged.connections[i] > 0);
        QCOMPARE(connectionOf.try_emplace(client, logged.connections[i]).first->second, logged.connections[i]);
    }
    for (int c = 0; c < clients; ++c) {
        if (all) {
            QCOMPARE(next[c], lines);
        } else {
            QVERIFY2(static_cast<std::size_t>(next[c]) >= flood.Acknowledged(c),
                     qPrintable(QStringLiteral("client %1: %2 logged, %3 acknowledged")
                                    .arg(c)
                                    .arg(next[c])
                                    .arg(flood.Acknowledged(c))));
        }
    }
}

}  // namespace

class TLogToFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inTheListsMenu();
    void floodFromSeveralClientsIsLoggedWhole();
    void clearLeavesTheLogWhole();
    void rollingListLeavesTheLogWhole_data();
    void rollingListLeavesTheLogWhole();
    void uncheckingLeavesTheWindowFree();
    void fullDiskEndsTheLogWithTheCount();
    void closeMidFloodLogsEveryAcknowledgedLine();
    void namedPipeIsOpenedWithoutWaiting_data();
    void namedPipeIsOpenedWithoutWaiting();
    void removedFileEndsTheLogWithTheCount();
    // Last: the close it begins cannot be undone in this process.
    void secondSignalEarlyInTheCloseGivesTheLogUpWithItsCount();

private:
    std::unique_ptr<TMainThreadQueue> queue_;
    std::unique_ptr<TVintrelTestMainForm> form_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString path_;
};

void TLogToFileTest::initTestCase()
{
    // As the program does: a write past the file-size limit fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    queue_ = std::make_unique<TMainThreadQueue>(&TApplication::HandleException);
}

void TLogToFileTest::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    path_ = folder_->filePath(QStringLiteral("rows.log"));
    form_ = std::make_unique<TVintrelTestMainForm>(*queue_, 0);
}

void TLogToFileTest::cleanup()
{
    form_.reset();
    folder_.reset();
}

// Below "Save Rows…", checkable, with its shortcut; checked while a log
// runs.
void TLogToFileTest::inTheListsMenu()
{
    form_->show();
    TMemo &list = *form_->ReceivedDataList;
    for (const bool logging : {false, true}) {
        if (logging) {
            QVERIFY(form_->LogToFile->LogTo(path_));
        }
        bool seen = false;
        QTimer::singleShot(0, &list, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = true;
                const QList<QAction *> actions = menu->actions();
                menu->close();
                qsizetype save = 0;
                while (save < actions.size() && actions[save]->text() != QStringLiteral("Save Rows…")) {
                    ++save;
                }
                QVERIFY(save + 1 < actions.size());
                const QAction *log = actions[save + 1];
                QCOMPARE(log->text(), QStringLiteral("Log to File…"));
                QCOMPARE(log->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
                QVERIFY(log->isShortcutVisibleInContextMenu());
                QVERIFY(log->isCheckable());
                QCOMPARE(log->isChecked(), logging);
            }
        });
        const QPoint position(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, list.viewport()->mapToGlobal(position));
        QApplication::sendEvent(list.viewport(), &event);
        QVERIFY(seen);
    }
}

// The rows the list held come first, after what the file held already;
// then every line of the flood, each client's in its order, with its
// connection.
void TLogToFileTest::floodFromSeveralClientsIsLoggedWhole()
{
    constexpr int kClients = 6;
    constexpr int kLines = 20000;
    QFile earlier(path_);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("written before\n");
    earlier.close();
    TMemoLines &lines = form_->ReceivedDataList->Lines();
    lines.Insert(0, "held \x1b[1m", TRowStore::TRowDetails{1'700'000'000'000'000, 1});
    lines.Insert(0, std::string_view("held\0 too", 9), TRowStore::TRowDetails{1'700'000'000'001'000, 2});

    QVERIFY(form_->LogToFile->LogTo(path_));
    QVERIFY(form_->LogToFile->Action()->isChecked());
    {
        TFlood flood(SplitPort(*form_), kClients, kLines);
        QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
        QCOMPARE(flood.Acknowledged(), std::size_t{kClients} * kLines);
    }
    // The lines acknowledged reach the list, and the log, a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, kPatienceMs);
    form_->LogToFile->Action()->trigger();
    QVERIFY(form_->LogToFile->Running() == nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(form_->LogToFile->Finishing(), std::size_t{0}, kPatienceMs);

    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    QCOMPARE(logged.texts.size(), 3 + kClients * kLines);
    QCOMPARE(logged.texts.mid(0, 3),
             QStringList() << QStringLiteral("written before") << QStringLiteral("held \u241b[1m")
                           << QStringLiteral("held too"));
    QCOMPARE(logged.connections.mid(1, 2), QList<int>() << 1 << 2);
    CompareWithFlood(logged, kClients, kLines, TFlood(0, 0, 0), true);
}

void TLogToFileTest::rollingListLeavesTheLogWhole_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("lines");
    QTest::newRow("16 clients") << 16 << 60000;
    QTest::newRow("64 clients") << 64 << 15000;
}

// With "When Full: Drop Oldest Rows" on and a budget a few blocks of rows
// large, pipelined clients stream far more than it holds: every line is
// acknowledged, the log gets each client's lines whole and in order, and the
// list keeps only the newest rows, exactly the log's last ones, within its
// budget; the status bar counts the rows dropped.
void TLogToFileTest::rollingListLeavesTheLogWhole()
{
    QFETCH(int, clients);
    QFETCH(int, lines);
    // The budget holds the rows of the block being written and those
    // waiting to be packed, the log's and the queue's share, and a few
    // hundred thousand packed rows.
    constexpr std::size_t kBudget = std::size_t{8} << 20;
    constexpr std::size_t kBlock = 65536;
    TReceiveFlowControl &flow = form_->FlowControl();
    flow.SetListBudget(kBudget);
    flow.SetBacklogNoticeHold(std::chrono::milliseconds(1));
    QAction *dropOldest = form_->DropOldestWhenFull;
    QCOMPARE(dropOldest->text(), QStringLiteral("When Full: Drop Oldest Rows"));
    QVERIFY(dropOldest->isCheckable());
    QVERIFY(!dropOldest->isChecked());
    QVERIFY(form_->ReceivedDataList->actions().contains(dropOldest));
    dropOldest->setChecked(true);
    QVERIFY(flow.DropOldestWhenFull());
    QVERIFY(form_->LogToFile->LogTo(path_));
    {
        TFlood flood(SplitPort(*form_), clients, lines);
        QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
        QCOMPARE(flood.Acknowledged(), std::size_t(clients) * std::size_t(lines));
    }
    QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, kPatienceMs);
    QVERIFY(!form_->SplitsReceiver->ReadPause.Held(TReceiveFlowControl::ListFull));

    const std::size_t total = std::size_t(clients) * std::size_t(lines);
    const TMemoLines &list = form_->ReceivedDataList->Lines();
    const std::size_t first = list.Store().First();
    QVERIFY2(first >= 4 * kBlock, qPrintable(QString::number(first)));
    QCOMPARE(first % kBlock, std::size_t{0});
    QCOMPARE(list.Store().Count(), total);
    QCOMPARE(std::size_t(list.Count()), total - first);
    QCOMPARE(flow.RowsDropped(), first);
    // Within the budget, but for the rows come since it was last looked
    // at, which may have begun a chunk of 4 MiB.
    QVERIFY2(list.MemoryBytes() <= kBudget + (std::size_t{5} << 20), qPrintable(QString::number(list.MemoryBytes())));
    QTRY_COMPARE(form_->StatusBar1->currentMessage(),
                 QStringLiteral("%1 oldest rows dropped to stay within 8.4 MB")
                     .arg(QLocale(QLocale::English).toString(qulonglong(first))));

    form_->LogToFile->Action()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form_->LogToFile->Finishing(), std::size_t{0}, kPatienceMs);
    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    QCOMPARE(std::size_t(logged.texts.size()), total);
    CompareWithFlood(logged, clients, lines, TFlood(0, 0, 0), true);
    // The list's rows are the log's last, in the same order.
    QStringList kept = RowsOldestFirst(*form_);
    kept.replaceInStrings(QStringLiteral("\a"), QStringLiteral("\u2407"));
    QCOMPARE(kept, logged.texts.mid(qsizetype(first)));
    // A log begun now writes the rows kept, from the oldest.
    const QString again = folder_->filePath(QStringLiteral("kept.log"));
    QVERIFY(form_->LogToFile->LogTo(again));
    QTRY_VERIFY_WITH_TIMEOUT(form_->LogToFile->Running()->CaughtUp(), kPatienceMs);
    form_->LogToFile->Action()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form_->LogToFile->Finishing(), std::size_t{0}, kPatienceMs);
    QCOMPARE(ReadLog(again).texts, kept);

    // A clear starts the count again.
    form_->ClearResultsBtn->click();
    QCOMPARE(flow.RowsDropped(), std::size_t{0});
    QTRY_VERIFY(form_->StatusBar1->currentMessage().isEmpty());
}

// A clear while the log still writes the rows the list held, and another
// while rows stream: the log gets every row all the same.
void TLogToFileTest::clearLeavesTheLogWhole()
{
    constexpr int kHeld = 300000;
    constexpr int kLines = 20000;
    TMemoLines &lines = form_->ReceivedDataList->Lines();
    for (int i = 0; i < kHeld; ++i) {
        lines.Insert(0, "held " + std::to_string(i), TRowStore::TRowDetails{1'700'000'000'000'000, 1});
    }
    QVERIFY(form_->LogToFile->LogTo(path_));
    QVERIFY(!form_->LogToFile->Running()->CaughtUp());
    form_->ClearResultsBtn->click();
    QCOMPARE(lines.Count(), 0);
    {
        TFlood flood(SplitPort(*form_), 1, kLines);
        QVERIFY(QTest::qWaitFor([&] { return flood.Acknowledged() > kLines / 2 || flood.Done(); }, kPatienceMs));
        form_->ClearResultsBtn->click();
        QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
        QCOMPARE(flood.Acknowledged(), std::size_t{kLines});
    }
    QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(form_->LogToFile->Running()->CaughtUp(), kPatienceMs);
    QCOMPARE(form_->LogToFile->End(), std::size_t{0});

    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    QCOMPARE(logged.texts.size(), kHeld + kLines);
    for (int i = 0; i < kHeld; ++i) {
        QCOMPARE(logged.texts[i], QStringLiteral("held %1").arg(i));
    }
    CompareWithFlood(logged, 1, kLines, TFlood(0, 0, 0), true);
}

// Unchecked while most rows are still to be written, the log lets the
// window go on at once: the rows it had are written meanwhile, and rows that
// arrive later are not. Started again on another file, the new log runs
// beside the old one's end.
void TLogToFileTest::uncheckingLeavesTheWindowFree()
{
    constexpr int kHeld = 300000;
    TMemoLines &lines = form_->ReceivedDataList->Lines();
    for (int i = 0; i < kHeld; ++i) {
        lines.Insert(0, "held " + std::to_string(i), TRowStore::TRowDetails{1'700'000'000'000'000, 1});
    }
    QVERIFY(form_->LogToFile->LogTo(path_));
    QVERIFY(!form_->LogToFile->Running()->CaughtUp());
    form_->LogToFile->Action()->trigger();
    QVERIFY(!form_->LogToFile->Action()->isChecked());
    QVERIFY(form_->LogToFile->Running() == nullptr);
    QCOMPARE(form_->LogToFile->Finishing(), std::size_t{1});

    const QString second = folder_->filePath(QStringLiteral("second.txt"));
    QVERIFY(form_->LogToFile->LogTo(second));
    {
        TFlood flood(SplitPort(*form_), 1, 1000);
        QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
    }
    QTRY_COMPARE_WITH_TIMEOUT(queue_->PendingCount(), std::size_t{0}, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(form_->LogToFile->Finishing(), std::size_t{0}, kPatienceMs);

    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    QCOMPARE(logged.texts.size(), kHeld);
    for (int i = 0; i < kHeld; ++i) {
        QCOMPARE(logged.texts[i], QStringLiteral("held %1").arg(i));
    }
    QCOMPARE(form_->LogToFile->End(), std::size_t{0});
    QCOMPARE(ReadLog(second).texts.size(), kHeld + 1000);
}

// A file that reaches the process's size limit (as a full disk would stop
// it): the log ends, says so in the status bar and a box, with the rows the
// file did not get; the list and the clients go on.
void TLogToFileTest::fullDiskEndsTheLogWithTheCount()
{
    constexpr rlim_t kFileLimit = rlim_t{64} * 1024;
    constexpr int kLines = 20000;
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = kFileLimit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    QVERIFY(form_->LogToFile->LogTo(path_));
    // The rows the log was given: those of the list when it ended.
    std::size_t rowsWhenItEnded = 0;
    connect(form_->LogToFile->Running(), &TRowLog::Failed, this, [&] {
        rowsWhenItEnded = static_cast<std::size_t>(form_->ReceivedDataList->Lines().Count());
    });
    TFlood flood(SplitPort(*form_), 1, kLines);
    const bool done = QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs);
    // The limit stays until the log has reached it: the flood may be done
    // before the writer has written that much.
    const bool ended = QTest::qWaitFor([&] { return form_->LogToFile->Running() == nullptr; }, kPatienceMs);
    setrlimit(RLIMIT_FSIZE, &before);
    QVERIFY(done);
    QVERIFY(ended);

    QCOMPARE(flood.Acknowledged(), std::size_t{kLines});
    QTRY_COMPARE_WITH_TIMEOUT(form_->ReceivedDataList->Lines().Count(), kLines, kPatienceMs);
    QVERIFY(!form_->LogToFile->Action()->isChecked());
    // Cut back to its last whole row; the row cut short is among those not
    // logged.
    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    const auto notLogged = rowsWhenItEnded - static_cast<std::size_t>(logged.texts.size());
    QVERIFY(notLogged > 0);
    const QString text = TLogToFileCommand::StoppedText(path_, QStringLiteral("File too large"), notLogged);
    QStringList shown;
    for (const QLabel *label : form_->StatusBar1->findChildren<QLabel *>()) {
        if (label->isVisibleTo(form_.get())) {
            shown << label->text();
        }
    }
    QVERIFY2(shown.contains(text), qPrintable(shown.join(u'|')));
    const auto boxes = form_->findChildren<QMessageBox *>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.front()->text(), text);
    QVERIFY(QFile(path_).size() <= static_cast<qint64>(kFileLimit));
}

// The window closes in the middle of a flood, as a signal closes it: the log
// ends with every line a client had its reply for.
void TLogToFileTest::closeMidFloodLogsEveryAcknowledgedLine()
{
    constexpr int kClients = 4;
    constexpr int kLines = 200000;
    QVERIFY(form_->LogToFile->LogTo(path_));
    TFlood flood(SplitPort(*form_), kClients, kLines);
    QVERIFY(QTest::qWaitFor([&] { return flood.Acknowledged() > std::size_t{kClients} * 10000; }, kPatienceMs));
    form_.reset();
    QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));

    const TLogged logged = ReadLog(path_);
    QVERIFY(logged.whole);
    QVERIFY(static_cast<std::size_t>(logged.texts.size()) >= flood.Acknowledged());
    CompareWithFlood(logged, kClients, kLines, flood, false);
}

// Who picks a named pipe as the log's file never freezes the window: without
// a reader the log is refused at once with a box that says why; with one,
// the rows go to it.
void TLogToFileTest::namedPipeIsOpenedWithoutWaiting_data()
{
    QTest::addColumn<bool>("read");
    QTest::newRow("nothing reads it: refused") << false;
    QTest::newRow("a reader: logged to") << true;
}

void TLogToFileTest::namedPipeIsOpenedWithoutWaiting()
{
    QFETCH(bool, read);
    const QByteArray name = QFile::encodeName(path_);
    QCOMPARE(mkfifo(name.constData(), 0600), 0);
    const int reader = read ? open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    QCOMPARE(reader >= 0, read);

    // Would wait here for ever if the log waited for a reader.
    QCOMPARE(form_->LogToFile->LogTo(path_), read);
    QCOMPARE(form_->LogToFile->Action()->isChecked(), read);
    // The window's loop turns on.
    bool turned = false;
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    const auto boxes = form_->findChildren<QMessageBox *>();
    if (!read) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front()->text(),
                 QStringLiteral("The rows could not be logged to %1: it is a named pipe that nothing reads.")
                     .arg(QDir::toNativeSeparators(path_)));
        return;
    }
    QVERIFY(boxes.isEmpty());
    constexpr int kLines = 100;
    TFlood flood(SplitPort(*form_), 1, kLines);
    QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
    QString text;
    std::array<char, 65536> chunk{};
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (ssize_t got = 0; (got = ::read(reader, chunk.data(), chunk.size())) > 0;) {
                text += QString::fromUtf8(chunk.data(), got);
            }
            return text.count(u'\n') >= kLines;
        },
        kPatienceMs));
    QCOMPARE(form_->LogToFile->End(), std::size_t{0});
    close(reader);
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kLines);
    QVERIFY(lines.back().endsWith(QString::fromStdString(FloodLine(0, kLines - 1)).replace(u'\a', u'\u2407')));
}

// The folder of the log's file is removed while rows stream: the log ends
// as a failed write ends it, saying why and how many rows the file did not
// get; the clients go on.
void TLogToFileTest::removedFileEndsTheLogWithTheCount()
{
    const QString folder = folder_->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rows.log");
    QVERIFY(form_->LogToFile->LogTo(path));
    QString why;
    std::size_t notLogged = 0;
    connect(form_->LogToFile->Running(), &TRowLog::Failed, this, [&](const QString &reason, std::size_t rows) {
        why = reason;
        notLogged = rows;
    });
    constexpr int kLines = 200000;
    TFlood flood(SplitPort(*form_), 1, kLines);
    QVERIFY(QTest::qWaitFor([&] { return flood.Acknowledged() > 1000; }, kPatienceMs));
    QVERIFY(QDir(folder).removeRecursively());

    QTRY_VERIFY_WITH_TIMEOUT(form_->LogToFile->Running() == nullptr, kPatienceMs);
    QCOMPARE(why, QStringLiteral("the file was removed"));
    QVERIFY(!form_->LogToFile->Action()->isChecked());
    const QString text = TLogToFileCommand::StoppedText(path, why, notLogged);
    QVERIFY(text.startsWith(
        QStringLiteral("Logging to %1 stopped: the file was removed. ").arg(QDir::toNativeSeparators(path))));
    QTRY_COMPARE_WITH_TIMEOUT(form_->findChildren<QMessageBox *>().size(), 1, kPatienceMs);
    QCOMPARE(form_->findChildren<QMessageBox *>().front()->text(), text);
    QVERIFY(QTest::qWaitFor([&] { return flood.Done(); }, kPatienceMs));
    QCOMPARE(flood.Acknowledged(), std::size_t{kLines});
}

// A second Ctrl+C that comes while the receiver is still closing, before
// the log's last rows are written, gives the log up rather than ending the
// process there: the close goes on, and standard error says how many
// acknowledged rows the log did not get.
void TLogToFileTest::secondSignalEarlyInTheCloseGivesTheLogUpWithItsCount()
{
    // Standard error's writer keeps a description of its own of the standard
    // error it found when the process first said something (a notice of an
    // earlier test): only where nothing was said yet does what the close
    // says go to the file below. CTest runs this alone, in a process of its own.
    if (!qEnvironmentVariableIsSet("VINTREL_SECOND_SIGNAL_ALONE")) {
        QSKIP("run alone, with VINTREL_SECOND_SIGNAL_ALONE set");
    }
    const TTerminationSignals termination;
    const QByteArray name = QFile::encodeName(path_);
    QCOMPARE(mkfifo(name.constData(), 0600), 0);
    // Opened, never read: the log's writer fills the pipe and waits.
    const int reader = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QVERIFY(form_->LogToFile->LogTo(path_));
    TFlood flood(SplitPort(*form_), 2, 200000);
    QVERIFY(QTest::qWaitFor([&] { return flood.Acknowledged() > 20000; }, kPatienceMs));

    // Standard error to a file, to read what the close says.
    QTemporaryDir errors;
    const QByteArray errorPath = QFile::encodeName(errors.filePath(QStringLiteral("stderr")));
    const int errorFile = open(errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(errorFile >= 0);
    const int savedError = dup(STDERR_FILENO);
    QVERIFY(dup2(errorFile, STDERR_FILENO) >= 0);
    const auto restore = qScopeGuard([&] {
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        close(errorFile);
        close(reader);
    });

    // The first signal has begun the close; the second comes before the
    // window has even switched the receiver off. Without a log to give up,
    // it would end this process here.
    TTerminationSignals::ClosingBegins();
    QCOMPARE(raise(SIGINT), 0);
    form_.reset();
    QCOMPARE(TTerminationSignals::ExitStatus(), 128 + SIGINT);

    QString said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile file(QString::fromLocal8Bit(errorPath));
            said = file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
            return said.contains(QStringLiteral("not logged to"));
        },
        kPatienceMs));
    QVERIFY2(QRegularExpression(QStringLiteral("VintrelTest: [1-9][0-9]* acknowledged rows were not logged to "))
                 .match(said)
                 .hasMatch(),
             qPrintable(said));
}

QTEST_MAIN(TLogToFileTest)

#include "LogToFileTest.moc"
