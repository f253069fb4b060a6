// The receiver at its limits: a burst of connects, a process out of
// descriptors, the report of what ran out, and listeners that stay asleep
// while nothing happens.
#include "DescriptorReserve.h"
#include "Replies.h"
#include "ShortageReport.h"
#include "SplitServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TShortageReport::Clock;

const std::string kTooMany = "300 Too many connections. Try again later.\r\n";

// ---- The report: a table of events and the lines they give.

struct ReportEvent {
    int atMs;
    enum { Refused, LeftWaiting, Served, Flush } kind;
};

struct ReportCase {
    const char *name;
    std::vector<ReportEvent> events;
    std::vector<std::size_t> refusedPerLine;  // one entry per line written
};

class ShortageReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ShortageReportTest, WritesAtMostOneLineASecondAndCountsEveryRefusal)
{
    std::vector<std::string> lines;
    TShortageReport report([&lines](const std::string &line) { lines.push_back(line); });
    const Clock::time_point start{};
    for (const ReportEvent &event : GetParam().events) {
        const Clock::time_point now = start + std::chrono::milliseconds(event.atMs);
        switch (event.kind) {
        case ReportEvent::Refused:
            report.RanOut("file descriptors", "accept: Too many open files", true, now);
            break;
        case ReportEvent::LeftWaiting:
            report.RanOut("memory", "accept: No buffer space available", false, now);
            break;
        case ReportEvent::Served:
            report.Served(now);
            break;
        case ReportEvent::Flush:
            report.Flush();
            break;
        }
    }
    std::vector<std::string> expected;
    for (std::size_t refused : GetParam().refusedPerLine) {
        expected.push_back(
            TShortageReport::Line(refused == 0 ? "memory" : "file descriptors",
                                  refused == 0 ? "accept: No buffer space available" : "accept: Too many open files",
                                  refused));
    }
    EXPECT_EQ(lines, expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Episodes, ShortageReportTest, testing::Values(
    ReportCase{"FirstRefusalIsToldAtOnce", {{0, ReportEvent::Refused}}, {1}},
    ReportCase{"RefusalsWithinTheSecondWaitForTheNextLine",
               {{0, ReportEvent::Refused}, {10, ReportEvent::Refused}, {20, ReportEvent::Refused},
                {1000, ReportEvent::Refused}}, {1, 3}},
    ReportCase{"AFloodGivesOneLineASecond",
               {{0, ReportEvent::Refused}, {300, ReportEvent::Refused}, {600, ReportEvent::Refused},
                {900, ReportEvent::Refused}, {1200, ReportEvent::Refused}, {1500, ReportEvent::Refused},
                {1800, ReportEvent::Refused}, {2100, ReportEvent::Refused}, {2200, ReportEvent::Flush}}, {1, 4, 3}},
    ReportCase{"ServingAgainTellsTheRestOnceTheSecondIsOver",
               {{0, ReportEvent::Refused}, {10, ReportEvent::Refused}, {500, ReportEvent::Served},
                {1500, ReportEvent::Served}, {1600, ReportEvent::Served}}, {1, 1}},
    ReportCase{"StoppingTellsTheRest",
               {{0, ReportEvent::Refused}, {10, ReportEvent::Refused}, {20, ReportEvent::Flush}}, {1, 1}},
    ReportCase{"NothingUntoldNothingWritten",
               {{0, ReportEvent::Refused}, {2000, ReportEvent::Served}, {3000, ReportEvent::Flush}}, {1}},
    ReportCase{"AClientLeftWaitingIsToldWithoutARefusal", {{0, ReportEvent::LeftWaiting}}, {0}}),
    [](const testing::TestParamInfo<ReportCase> &row) { return std::string(row.param.name); });
// clang-format on

// ---- The receiver itself.

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        --count;  // the directory's own
    }
    return count;
}

// Reads from fd until `expected` has come, the peer closes, or the time runs
// out; returns what came.
std::string ReadUpTo(int fd, std::size_t size, std::chrono::milliseconds timeout)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

int LoopbackSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool ConnectLoopback(int fd, std::uint16_t port, bool nonBlocking)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (nonBlocking) {
        const int on = 1;
        ::ioctl(fd, FIONBIO, &on);
    }
    const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return result == 0 || errno == EINPROGRESS;
}

TEST(ReceiverLimits, ABurstOfConnectsIsGreetedEveryOne)
{
    SplitServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "", 0}};
    split.server.SetActive(true);

    // Fired back to back, without waiting for any greeting: what a short
    // listen queue drops.
    constexpr std::size_t kClients = 300;
    std::vector<int> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(LoopbackSocket());
        ASSERT_TRUE(ConnectLoopback(clients.back(), split.Port(), true)) << "connect " << i;
    }
    std::size_t greeted = 0;
    for (int fd : clients) {
        const int off = 0;
        ::ioctl(fd, FIONBIO, &off);
        greeted += ReadUpTo(fd, kGreeting.size(), 20s) == kGreeting;
    }
    EXPECT_EQ(greeted, kClients);
    for (int fd : clients) {
        ::close(fd);
    }
}

// Lowers the process's soft descriptor limit to what is open now and `spare`
// more, so that the next descriptor anybody asks for beyond those is
// refused; puts it back when done.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare = 0)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        if (DIR *dir = opendir("/proc/self/fd")) {
            while (const dirent *entry = readdir(dir)) {
                highest = std::max(highest, std::atoi(entry->d_name));
            }
            closedir(dir);
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + static_cast<rlim_t>(spare);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // Gaps below the highest would still be handed out first.
        for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) {
            if (fd > highest) {
                ::close(fd);
                break;
            }
            fillers_.push_back(fd);
        }
    }
    ~DescriptorsUsedUp()
    {
        setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : fillers_) {
            ::close(fd);
        }
    }
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

std::size_t RefusedCountInReport(const std::string &report, std::size_t &lines)
{
    static const std::regex line(
        R"(Split receiver: out of file descriptors \(accept: [^)]+\); (\d+) clients? refused since the last report)");
    std::size_t refused = 0;
    lines = 0;
    std::istringstream in(report);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            refused += std::stoul(match[1]);
            ++lines;
        }
    }
    return refused;
}

TEST(ReceiverLimits, OutOfDescriptorsEveryWaitingClientIsToldAndServiceResumes)
{
    SplitServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "", 0}};
    split.server.SetActive(true);
    TestClient before(split.Port());
    ASSERT_EQ(before.Receive(kGreeting.size()), kGreeting);
    testing::internal::CaptureStderr();
    const std::size_t descriptors = OpenDescriptors();

    constexpr std::size_t kRefused = 20;
    std::vector<int> clients;
    for (std::size_t i = 0; i < kRefused; ++i) {
        clients.push_back(LoopbackSocket());
    }
    const auto floodStart = std::chrono::steady_clock::now();
    std::vector<std::string> answers;
    {
        const DescriptorsUsedUp usedUp;
        for (int fd : clients) {
            ASSERT_TRUE(ConnectLoopback(fd, split.Port(), false));
        }
        for (int fd : clients) {
            answers.push_back(ReadUpTo(fd, kTooMany.size() + 1, 20s));
        }
    }
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    for (const std::string &answer : answers) {
        // The reply, then the end of the stream.
        EXPECT_EQ(answer, kTooMany);
    }
    for (int fd : clients) {
        ::close(fd);
    }

    // Descriptors are back: new clients are served, old ones never noticed.
    TestClient after(split.Port());
    EXPECT_EQ(after.Receive(kGreeting.size()), kGreeting);
    before.Send("still here\n");
    EXPECT_EQ(before.Receive(kOk.size()), kOk);
    // The new client's two ends, and nothing else.
    std::size_t seen = 0;
    const bool noneLeft = Eventually([&] { return (seen = OpenDescriptors()) == descriptors + 2; });

    split.server.SetActive(false);
    std::size_t lines = 0;
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(noneLeft) << seen << " descriptors open with one more client, " << descriptors << " before";
    EXPECT_EQ(RefusedCountInReport(report, lines), kRefused) << report;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(static_cast<double>(lines), floodSeconds + 2) << "more than one line a second:\n" << report;
}

TEST(ReceiverLimits, ClientsLeaveDescriptorsForTheProgramsOwnFiles)
{
    SplitServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "", 0}};
    split.server.SetActive(true);
    testing::internal::CaptureStderr();
    const int client = LoopbackSocket();
    std::string answer;
    int file = -1;
    {
        // Only the headroom is left: a client would take the first of it.
        const DescriptorsUsedUp usedUp(TDescriptorReserve::kHeadroom);
        if (ConnectLoopback(client, split.Port(), false)) {
            answer = ReadUpTo(client, kTooMany.size() + 1, 20s);
        }
        file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            ::close(file);
        }
    }
    ::close(client);
    split.server.SetActive(false);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kTooMany);
    EXPECT_GE(file, 0) << "no descriptor left for a file of the program's own";
    EXPECT_NE(report.find("out of file descriptors (accept: the last 16 are kept for the program's own files); 1 "
                          "client refused"),
              std::string::npos)
        << report;
}

std::vector<std::string> ThreadIds()
{
    std::vector<std::string> ids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ids.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return ids;
}

// Voluntary context switches of the given threads: each is a wake-up after
// the thread went to sleep. A thread that has gone counts nothing.
long WakeUps(const std::vector<std::string> &threads)
{
    long total = 0;
    for (const std::string &tid : threads) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

TEST(ReceiverLimits, IdleListenersNeverWake)
{
    // A sanitizer's runtime may start a thread of its own, which wakes on
    // its own schedule, with the first thread made: made before counting.
    std::thread([] {}).join();
    const std::vector<std::string> before = ThreadIds();
    SplitServer split;
    split.server.SetActive(true);
    std::vector<std::string> listeners;
    for (const std::string &tid : ThreadIds()) {
        if (std::find(before.begin(), before.end(), tid) == before.end()) {
            listeners.push_back(tid);
        }
    }
    ASSERT_EQ(listeners.size(), split.server.Bindings.size());

    // A connection that came and went, so that its thread has been joined
    // and nothing is left to do.
    {
        TestClient client(split.Port());
        ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);
    }
    ASSERT_TRUE(Eventually([&] { return split.server.ConnectionThreadCount() == 0; }));
    // Settled: the listeners have done what the connection left them to do.
    long wakeUps = WakeUps(listeners);
    ASSERT_TRUE(Eventually([&] {
        std::this_thread::sleep_for(200ms);
        const long now = WakeUps(listeners);
        return std::exchange(wakeUps, now) == now;
    }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(WakeUps(listeners), wakeUps);

    // Asleep, they still hear a client at once.
    TestClient client(split.Port());
    EXPECT_EQ(client.Receive(kGreeting.size()), kGreeting);
}

}  // namespace
