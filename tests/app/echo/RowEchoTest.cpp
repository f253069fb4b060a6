// The row echo on its own: the text of each line, order, a reader that
// stops reading (nothing lost, the close not held up) and a reader that goes
// away.
#include <vintrel_echo/RowEcho.h>
#include "TestPipe.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Never reached by a passing test.
constexpr int kPatienceMs = 60000;

void AppendEach(TRowEcho &echo, const std::string &rows, TRowEcho::TWake wake = TRowEcho::TWake::Now)
{
    std::size_t start = 0;
    for (std::size_t end = rows.find('\n'); end != std::string::npos; end = rows.find('\n', start)) {
        echo.Append(std::string_view(rows).substr(start, end - start), wake);
        start = end + 1;
    }
}

// What the echo reported, in order, from whichever thread.
class TFullChanges {
public:
    std::function<void(bool)> Recorder()
    {
        return [this](bool full) {
            std::lock_guard lock(mutex_);
            changes_.push_back(full);
        };
    }
    std::vector<bool> Seen() const
    {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bool> changes_;
};

// Fills the pipe through a description of its own that never blocks, so
// that nothing more goes in until the test reads; returns the bytes written,
// none of them a line end.
std::size_t FillPipe(const TPipe &pipe)
{
    const std::string path = "/proc/self/fd/" + std::to_string(pipe.WriteEnd());
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    std::size_t filled = 0;
    const std::string block(512, 'x');
    for (ssize_t written = 0; fd >= 0 && (written = write(fd, block.data(), block.size())) > 0;) {
        filled += static_cast<std::size_t>(written);
    }
    if (fd >= 0) {
        close(fd);
    }
    return filled;
}

}  // namespace

class TRowEchoTest : public QObject {
    Q_OBJECT

private slots:
    void rowIsWrittenAsTheListShowsIt_data();
    void rowIsWrittenAsTheListShowsIt();
    void rowsComeOldestFirst_data();
    void rowsComeOldestFirst();
    void readerThatStopsReadingLosesNothing();
    void rowsForLaterCountAsBufferedAtOnce();
    void closeIsNotHeldUpByAReaderThatStopped();
    void closeCutsTheOutputBetweenRows_data();
    void closeCutsTheOutputBetweenRows();
    void readerThatClosesItsEndEndsTheEcho();
    void readerThatGoesWhileNothingIsWrittenIsSeenAtOnce();
    void fileThatTakesNoMoreEndsAfterItsLastWholeRow();
};

void TRowEchoTest::rowIsWrittenAsTheListShowsIt_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("plain") << QByteArray("Split 1:02.3") << QByteArray("Split 1:02.3\n");
    QTest::newRow("nul removed") << QByteArray("hello\0offscreen", 15) << QByteArray("hellooffscreen\n");
    QTest::newRow("nuls only give an empty line") << QByteArray("\0\0", 2) << QByteArray("\n");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\n");
    QTest::newRow("tab as its picture, blanks kept") << QByteArray(" a\tb ")
                                                     << QByteArray(
                                                            " a\xE2\x90\x89"
                                                            "b \n");
    QTest::newRow("cr as its picture") << QByteArray("x\ry") << QByteArray("x\u240Dy\n");
    QTest::newRow("escape as its picture") << QByteArray("\x1B[2J") << QByteArray("\u241B[2J\n");
    QTest::newRow("controls at both ends") << QByteArray("\x01 \x1F") << QByteArray("\u2401 \u241F\n");
    QTest::newRow("del as its picture") << QByteArray("a\x7F") << QByteArray("a\u2421\n");
    QTest::newRow("replacement character kept") << QByteArray("Gr\uFFFD\uFFFDn") << QByteArray("Gr\uFFFD\uFFFDn\n");
    QTest::newRow("line separators as the newline picture")
        << QByteArray("a\u2028b\u2029c") << QByteArray("a\u2424b\u2424c\n");
    QTest::newRow("noncharacters replaced") << QByteArray("\uFDD0\uFDD1") << QByteArray("\uFFFD\uFFFD\n");
    QTest::newRow("other text kept") << QByteArray("\u00E9\u20AC\U0001F600") << QByteArray("\u00E9\u20AC\U0001F600\n");
}

void TRowEchoTest::rowIsWrittenAsTheListShowsIt()
{
    QFETCH(QByteArray, row);
    QFETCH(QByteArray, line);

    TPipe pipe;
    TRowEcho echo(pipe.WriteEnd(), 1 << 20);
    echo.Append(std::string_view(row.constData(), static_cast<std::size_t>(row.size())));
    QCOMPARE(QByteArray::fromStdString(ReadLines(pipe, 1)), line);
}

void TRowEchoTest::rowsComeOldestFirst_data()
{
    QTest::addColumn<bool>("later");
    QTest::newRow("the writer woken for each row") << false;
    // Past a quarter of the high mark the writer is woken all the same, and
    // then for the rest.
    QTest::newRow("the writer woken after all of them") << true;
}

void TRowEchoTest::rowsComeOldestFirst()
{
    QFETCH(bool, later);
    TPipe pipe;
    const std::string rows = NumberedRows(20000);
    {
        TRowEcho echo(pipe.WriteEnd(), 1 << 20);
        if (!later) {
            AppendEach(echo, rows);
            QCOMPARE(ReadLines(pipe, 20000), rows);
        } else {
            AppendEach(echo, rows, TRowEcho::TWake::Later);
            const std::size_t quarter = rows.rfind('\n', (std::size_t{1} << 20) / 4) + 1;
            const auto quarterRows = static_cast<std::size_t>(
                std::count(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(quarter), '\n'));
            std::string text = ReadLines(pipe, quarterRows);
            QVERIFY2(text.size() >= quarter, "rows past a quarter of the high mark did not wake the writer");
            echo.WakeWriter();
            QCOMPARE(ReadLines(pipe, 20000, text), rows);
        }
    }
    QCOMPARE(pipe.Read(), std::string());
}

void TRowEchoTest::readerThatStopsReadingLosesNothing()
{
    TPipe pipe;
    pipe.MakeSmall();
    TFullChanges changes;
    TRowEcho echo(pipe.WriteEnd(), std::size_t{16} * 1024);
    echo.SetOnFullChanged(changes.Recorder());

    // Far more than the pipe and the high mark together.
    const std::string rows = NumberedRows(5000);
    AppendEach(echo, rows);
    QVERIFY(echo.Full());
    QCOMPARE(changes.Seen(), std::vector<bool>{true});

    QCOMPARE(ReadLines(pipe, 5000), rows);
    QTRY_VERIFY(!echo.Full());
    QCOMPARE(changes.Seen(), (std::vector<bool>{true, false}));
    QCOMPARE(echo.Buffered(), std::size_t{0});
}

// Rows appended for later reach the writer in batches, yet count as
// buffered from the moment each is appended, and the row that takes the
// buffer to the high mark makes the echo full, as if each had been handed
// over alone.
void TRowEchoTest::rowsForLaterCountAsBufferedAtOnce()
{
    TPipe pipe;
    pipe.MakeSmall();
    const std::size_t filled = FillPipe(pipe);
    QVERIFY(filled > 0);
    TFullChanges changes;
    constexpr std::size_t kHighMark = std::size_t{64} * 1024;
    TRowEcho echo(pipe.WriteEnd(), kHighMark);
    echo.SetOnFullChanged(changes.Recorder());

    // Three times the high mark, none of it written while the pipe is full.
    const std::string rows = NumberedRows(5000, "a row of a few dozen bytes, number ");
    QVERIFY(rows.size() > 2 * kHighMark);
    std::size_t appended = 0;
    std::size_t start = 0;
    for (std::size_t end = rows.find('\n'); end != std::string::npos; end = rows.find('\n', start)) {
        appended += end + 1 - start;
        const std::size_t buffered =
            echo.Append(std::string_view(rows).substr(start, end - start), TRowEcho::TWake::Later);
        start = end + 1;
        QCOMPARE(buffered, appended);
        QCOMPARE(echo.Buffered(), appended);
        QCOMPARE(echo.Full(), appended >= kHighMark);
    }
    QCOMPARE(changes.Seen(), std::vector<bool>{true});

    echo.WakeWriter();
    const std::string text = ReadLines(pipe, 5000);
    QCOMPARE(text.substr(std::min(filled, text.size())), rows);
    QTRY_VERIFY(!echo.Full());
    QCOMPARE(changes.Seen(), (std::vector<bool>{true, false}));
    QCOMPARE(echo.Buffered(), std::size_t{0});
}

void TRowEchoTest::closeIsNotHeldUpByAReaderThatStopped()
{
    TPipe pipe;
    pipe.MakeSmall();
    const std::string rows = NumberedRows(5000);
    std::size_t notWritten = 0;
    {
        TRowEcho echo(pipe.WriteEnd(), std::size_t{16} * 1024);
        AppendEach(echo, rows);
        // Ends here, with most rows still waiting and nobody reading.
        notWritten = echo.Close();
    }
    // What did go out is the start of the rows, unchanged, and whole rows
    // only; the close counts the rest.
    const std::string written = pipe.Read();
    QVERIFY(!written.empty());
    QVERIFY(written.size() < rows.size());
    QCOMPARE(written, rows.substr(0, written.size()));
    QVERIFY(written.ends_with('\n'));
    QCOMPARE(notWritten, 5000 - static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')));
}

// Whatever the rows' length, and whether the close waits for the reader or
// is told to give up, the output ends with a whole row and the close counts
// the rows it did not write.
void TRowEchoTest::closeCutsTheOutputBetweenRows_data()
{
    QTest::addColumn<int>("rowBytes");
    QTest::addColumn<bool>("giveUp");

    QTest::newRow("short rows, the reader stopped") << 40 << false;
    QTest::newRow("rows longer than an atomic pipe write") << 10000 << false;
    QTest::newRow("rows as long as the longest line shown") << 3 * 16384 << false;
    QTest::newRow("told to give up") << 40 << true;
}

void TRowEchoTest::closeCutsTheOutputBetweenRows()
{
    QFETCH(int, rowBytes);
    QFETCH(bool, giveUp);

    TPipe pipe;
    // Several times what the pipe holds.
    const int rowCount = std::max(200, (1 << 20) / (rowBytes + 1));
    std::string rows;
    std::size_t notWritten = 0;
    {
        TRowEcho echo(pipe.WriteEnd(), std::size_t{16} * 1024);
        for (int i = 0; i < rowCount; ++i) {
            // Each row its own letter, so that a row cut short, or one
            // joined to the next, shows.
            const auto size = static_cast<std::size_t>(rowBytes);
            const std::string row(size, static_cast<char>('a' + i % 26));
            echo.Append(row);
            rows += row + '\n';
        }
        if (giveUp) {
            const std::uint64_t one = 1;
            QCOMPARE(write(echo.GiveUpDescriptor(), &one, sizeof one), ssize_t(sizeof one));
        }
        notWritten = echo.Close();
        QCOMPARE(echo.Close(), notWritten);
    }
    const std::string written = pipe.Read();
    QVERIFY(written.size() < rows.size());
    QCOMPARE(written, rows.substr(0, written.size()));
    QVERIFY(written.empty() || written.ends_with('\n'));
    QCOMPARE(notWritten,
             static_cast<std::size_t>(rowCount) -
                 static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')));
}

void TRowEchoTest::readerThatClosesItsEndEndsTheEcho()
{
    TPipe pipe;
    pipe.MakeSmall();
    TFullChanges changes;
    TRowEcho echo(pipe.WriteEnd(), std::size_t{16} * 1024);
    echo.SetOnFullChanged(changes.Recorder());
    AppendEach(echo, NumberedRows(5000));
    QVERIFY(echo.Full());

    // A write to a pipe nobody holds raises SIGPIPE, which would end the
    // whole process; the echo only stops, and no longer holds anyone back.
    pipe.CloseReadEnd();
    QTRY_VERIFY_WITH_TIMEOUT(!echo.Full(), kPatienceMs);
    QCOMPARE(changes.Seen(), (std::vector<bool>{true, false}));
    QCOMPARE(echo.Buffered(), std::size_t{0});
    echo.Append("after the reader went");
    QCOMPARE(echo.Buffered(), std::size_t{0});
}

// Without waiting for a row to write: whoever holds clients back for the
// echo hears that the reader has gone as soon as it has, so that no line is
// acknowledged meanwhile for a row that can never be written. Only rows
// appended after that are counted as not written.
void TRowEchoTest::readerThatGoesWhileNothingIsWrittenIsSeenAtOnce()
{
    TPipe pipe;
    TRowEcho echo(pipe.WriteEnd(), std::size_t{16} * 1024);
    std::atomic<bool> closed{false};
    echo.SetOnClosed([&closed] { closed = true; });
    AppendEach(echo, NumberedRows(3));
    QCOMPARE(ReadLines(pipe, 3), NumberedRows(3));

    pipe.CloseReadEnd();
    QTRY_VERIFY_WITH_TIMEOUT(closed.load(), kPatienceMs);
    QVERIFY(echo.OutputClosed());
    echo.Append("after the reader went");
    QCOMPARE(echo.Close(), std::size_t{1});
}

// A file that reaches the file-size limit (as a full disk stops it) in the
// middle of a row: the write fails, and the file ends after the last whole
// row, the row cut short counted among those not written.
void TRowEchoTest::fileThatTakesNoMoreEndsAfterItsLastWholeRow()
{
    // As the program does: the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("rows.log")));
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // 105 rows of ten bytes and a half.
    constexpr rlim_t kFileLimit = 1055;
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = kFileLimit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::atomic<int> failure{0};
    std::size_t notWritten = 0;
    {
        TRowEcho echo(fd, std::size_t{1} << 20);
        echo.SetOnFailed([&failure](int error) { failure = error; });
        std::string rows;
        for (int i = 0; i < 200; ++i) {
            rows += "row " + std::to_string(10000 + i) + '\n';
        }
        AppendEach(echo, rows, TRowEcho::TWake::Later);
        echo.WakeWriter();
        QTRY_VERIFY_WITH_TIMEOUT(failure.load() != 0, kPatienceMs);
        notWritten = echo.Close();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    close(fd);
    QCOMPARE(failure.load(), EFBIG);
    QFile file(QString::fromLocal8Bit(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(written.size(), 1050);
    QVERIFY(written.endsWith("row 10104\n"));
    QCOMPARE(notWritten, std::size_t{95});
}

QTEST_MAIN(TRowEchoTest)
#include "RowEchoTest.moc"
