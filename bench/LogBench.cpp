// Logging every row to a file, measured from inside the window's process:
// pipelined throughput with a log running against without, in the same run;
// the main thread's processor time per row that the log adds; and the rows
// missing from a log after SIGTERM in the middle of a flood. The log goes to
// the page cache (/dev/shm where there is one). Prints its figures; not part
// of the benchmark's run.

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/TerminationSignals.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LoadClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString Folder()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the main loop while f runs on a thread of its own.
template <typename F>
void WhileLoopRuns(F f)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        f();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    worker.join();
}

struct TFloodFigures {
    double linesPerSecond = 0;
    double mainCpuPerRowUs = 0;
};

// A pipelined flood of clients connections, its lines per second, and the
// main thread's processor time per row it received.
TFloodFigures Flood(TVintrelTestMainForm &window, int clients, std::chrono::seconds measure)
{
    const std::uint16_t port = window.SplitsReceiver->Bindings.at(0).Port;
    const int rowsBefore = window.ReceivedDataList->Lines().Count();
    const double cpuBefore = ThreadCpuSeconds();
    bench::ThroughputResult result;
    WhileLoopRuns([&] {
        result = bench::RunPipelined(port, clients, std::chrono::milliseconds(500), measure, std::chrono::seconds(120));
    });
    // The rows still queued.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    while (window.ReceivedDataList->Lines().Count() - rowsBefore < static_cast<int>(result.linesSent) &&
           Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const int rows = window.ReceivedDataList->Lines().Count() - rowsBefore;
    TFloodFigures figures;
    figures.linesPerSecond = result.LinesPerSecond();
    figures.mainCpuPerRowUs = rows > 0 ? (ThreadCpuSeconds() - cpuBefore) * 1e6 / rows : 0;
    // The next flood starts with an empty list.
    window.ClearResultsBtn->click();
    return figures;
}

// The main thread's time per row in the log's own path, alone: the copy
// into the writer's buffer, with its writer writing meanwhile.
double LogCpuPerRowUs(TRowLog &log, std::size_t rows)
{
    const std::string text(40, 'x');
    constexpr std::size_t kBatch = 10'000;
    double spent = 0;
    for (std::size_t done = 0; done < rows; done += kBatch) {
        const double before = ThreadCpuSeconds();
        for (std::size_t i = 0; i < kBatch; ++i) {
            log.RowArrived(TRowStore::TRowDetails{1'700'000'000'000'000 + static_cast<std::int64_t>(done + i), 1},
                           text);
        }
        log.Echo()->WakeWriter();
        spent += ThreadCpuSeconds() - before;
        // As the flow control would hold the clients.
        while (log.Echo()->Full()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return spent * 1e6 / static_cast<double>(rows);
}

// Clients that send numbered lines until the tool closes, each counting
// its replies.
class TSigtermFlood {
public:
    TSigtermFlood(std::uint16_t port, int clients) : acknowledged_(static_cast<std::size_t>(clients))
    {
        for (int c = 0; c < clients; ++c) {
            auto connection = std::make_shared<bench::Connection>(bench::Connection::Open(port));
            threads_.emplace_back([connection, c] {
                std::string text;
                for (int first = 0;; first += 1000) {
                    text.clear();
                    for (int i = first; i < first + 1000; ++i) {
                        text += "client " + std::to_string(c) + " line " + std::to_string(i) + "\n";
                    }
                    if (send(connection->Fd(), text.data(), text.size(), MSG_NOSIGNAL) < 0) {
                        return;
                    }
                }
            });
            threads_.emplace_back([this, connection, c] {
                std::vector<char> chunk(65536);
                std::size_t received = 0;
                for (;;) {
                    const ssize_t got = recv(connection->Fd(), chunk.data(), chunk.size(), 0);
                    if (got <= 0) {
                        break;
                    }
                    received += static_cast<std::size_t>(got);
                    if (received > bench::kGreeting.size()) {
                        acknowledged_[static_cast<std::size_t>(c)] =
                            (received - bench::kGreeting.size()) / bench::kOk.size();
                    }
                }
                shutdown(connection->Fd(), SHUT_RDWR);
            });
        }
    }
    ~TSigtermFlood() { Join(); }
    // Once the tool has closed: every reply is counted then.
    void Join() { threads_.clear(); }
    TSigtermFlood(const TSigtermFlood &) = delete;
    TSigtermFlood &operator=(const TSigtermFlood &) = delete;

    std::size_t Acknowledged(int client) const { return acknowledged_[static_cast<std::size_t>(client)]; }

private:
    std::vector<std::atomic<std::size_t>> acknowledged_;
    std::vector<std::jthread> threads_;
};

struct TMissing {
    std::size_t acknowledged = 0;
    std::size_t missing = 0;
    bool inOrder = true;
};

// SIGTERM in the middle of a flood, then the close as the program makes
// it: the rows acknowledged that the log lacks.
TMissing AfterSigterm(TMainThreadQueue &queue, const QString &path, int clients)
{
    QFile::remove(path);
    const TTerminationSignals terminationSignals;
    auto window = std::make_unique<TVintrelTestMainForm>(queue, 0);
    window->show();
    window->LogToFile->LogTo(path);
    TSigtermFlood flood(window->SplitsReceiver->Bindings.at(0).Port, clients);
    QTimer::singleShot(1500, [] { kill(getpid(), SIGTERM); });
    QApplication::exec();
    TTerminationSignals::ClosingBegins();
    window.reset();
    flood.Join();

    TMissing result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.inOrder = false;
        return result;
    }
    std::map<int, std::size_t> logged;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype text = line.lastIndexOf('\t');
        int client = 0;
        std::size_t number = 0;
        if (std::sscanf(line.constData() + text + 1, "client %d line %zu", &client, &number) != 2 ||
            number != logged[client]) {
            result.inOrder = false;
            continue;
        }
        ++logged[client];
    }
    for (int c = 0; c < clients; ++c) {
        result.acknowledged += flood.Acknowledged(c);
        if (flood.Acknowledged(c) > logged[c]) {
            result.missing += flood.Acknowledged(c) - logged[c];
        }
    }
    QFile::remove(path);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    int clients = 16;
    int seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--clients") {
            clients = std::atoi(argv[i + 1]);
        } else if (std::string(argv[i]) == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    TMainThreadQueue queue(&TApplication::HandleException);
    const QString path = QDir(Folder()).filePath(QStringLiteral("log_bench.log"));

    TFloodFigures without;
    TFloodFigures with;
    TFloodFigures withoutAgain;
    double logCpuPerRowUs = 0;
    {
        auto window = std::make_unique<TVintrelTestMainForm>(queue, 0);
        window->show();
        QFile::remove(path);
        // Without, with, and without again: the machine's mood, twice.
        without = Flood(*window, clients, std::chrono::seconds(seconds));
        window->LogToFile->LogTo(path);
        with = Flood(*window, clients, std::chrono::seconds(seconds));
        logCpuPerRowUs = LogCpuPerRowUs(*window->LogToFile->Running(), 5'000'000);
        window->LogToFile->End();
        withoutAgain = Flood(*window, clients, std::chrono::seconds(seconds));
        QFile::remove(path);
    }
    const TMissing sigterm = AfterSigterm(queue, path, 4);

    const double baseline = (without.linesPerSecond + withoutAgain.linesPerSecond) / 2;
    std::printf("pipelined, %d clients, %d s each, log in %s:\n", clients, seconds, qPrintable(Folder()));
    std::printf("  without a log %.0f and %.0f lines/s, with a log %.0f lines/s: %.2fx (target >= 0.9x)\n",
                without.linesPerSecond,
                withoutAgain.linesPerSecond,
                with.linesPerSecond,
                baseline > 0 ? with.linesPerSecond / baseline : 0);
    std::printf("  main-thread CPU per row: without a log %.3f and %.3f us, with a log %.3f us\n",
                without.mainCpuPerRowUs,
                withoutAgain.mainCpuPerRowUs,
                with.mainCpuPerRowUs);
    std::printf(
        "main-thread CPU per row that the log adds, its own path alone (5,000,000 rows): %.3f us "
        "(target <= 0.1 us)\n",
        logCpuPerRowUs);
    std::printf("rows missing from the log after SIGTERM mid-flood: %zu of %zu acknowledged (target 0)%s\n",
                sigterm.missing,
                sigterm.acknowledged,
                sigterm.inOrder ? "" : "; LINES OUT OF ORDER OR DOUBLED");
    std::fflush(stdout);
    return sigterm.missing == 0 && sigterm.inOrder ? 0 : 1;
}
