/*
 * Reads processor time, context switches, thread counts and resident memory from /proc files and
 * getrusage. The tick readers build a path and leave the parsing to StatCpuTicks, and the two
 * waits at the end poll these readers until a condition holds or a deadline passes. No state is
 * kept between calls: a caller takes a reading before and after and subtracts. The /proc readers
 * report failure as -1, which has to be ruled out before subtracting.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

long ProcStatusField(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow the name directly, so a field does not match a longer one that
        // begins with it. The size test comes first to keep that index inside the line.
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
            // strtol skips the blanks after the colon and stops at the unit: "VmRSS:   1234 kB"
            // gives 1234.
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

long CpuTicks(pid_t pid)
{
    return StatCpuTicks("/proc/" + std::to_string(pid) + "/stat");
}

long StatCpuTicks(const std::string &statPath)
{
    std::ifstream stat(statPath);
    std::string text;
    std::getline(stat, text);
    // The command name may hold blanks and parentheses; the fields after
    // its closing parenthesis are plain numbers, user and system time the
    // 12th and 13th of them.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string skip;
    // Read as strings because the first of these fields, the process state, is a letter.
    for (int i = 0; i < 11; ++i) {
        fields >> skip;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    // A line that ends too early leaves the stream failed, which gives -1 and not a partial sum.
    return fields ? user + system : -1;
}

long ReceivingCpuTicks(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    const long all = StatCpuTicks(dir + "/stat");
    const long main = StatCpuTicks(dir + "/task/" + std::to_string(pid) + "/stat");
    // With 500 ticks for the process and 120 for its main thread, the others used 380. Either
    // reading missing makes the difference meaningless, so it gives -1.
    return all < 0 || main < 0 ? -1 : all - main;
}

long ThreadCpuTicks(pid_t pid, pid_t thread)
{
    return StatCpuTicks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
}

namespace {

// The voluntary switches a task's status file gives; -1 when it is gone.
long TaskVoluntarySwitches(const std::string &statusPath)
{
    std::FILE *status = std::fopen(statusPath.c_str(), "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, status)) {
        // The format has to match from the start of the line, so the "nonvoluntary_ctxt_switches"
        // line is passed over. Without a match, value stays -1.
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1) {
            break;
        }
    }
    std::fclose(status);
    return value;
}

}  // namespace

long VoluntarySwitches(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long total = 0;
    while (const dirent *entry = readdir(dir)) {
        // Leaves out "." and ".."; the other entries are named by thread id.
        if (entry->d_name[0] != '.') {
            // A thread can end between the listing and the read; its -1 counts as 0 and does not
            // lower the total. Threads that have already ended are not in the sum.
            total += std::max(0L, TaskVoluntarySwitches(tasks + "/" + entry->d_name + "/status"));
        }
    }
    closedir(dir);
    return total;
}

long ThreadVoluntarySwitches(pid_t pid, pid_t thread)
{
    return TaskVoluntarySwitches("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/status");
}

namespace {

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double ThreadCpuSeconds()
{
    return CpuSeconds(RUSAGE_THREAD);
}

double ProcessCpuSeconds()
{
    return CpuSeconds(RUSAGE_SELF);
}

long TrimmedRssKiB()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return ProcStatusField(getpid(), "VmRSS");
}

bool WaitForThreadCount(pid_t pid, long threads, Clock::duration limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // The -1 for a process that is gone is below a count of zero or more, so it ends the wait
        // with true. The test comes before the deadline, so even a zero limit checks once.
        if (ProcStatusField(pid, "Threads") <= threads) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool WaitForQuiet(pid_t pid, Clock::duration limit)
{
    // At the usual 100 ticks a second, one tick in the window: short enough
    // to cost little between measurements, long enough to see a busy loop.
    constexpr auto kWindow = std::chrono::milliseconds(100);
    // 100 ticks a second over 100 ms is 10 ticks, and a tenth of that is 1. The floor of 1 keeps a
    // slower clock from allowing 0.
    const long allowed = std::max(1L, sysconf(_SC_CLK_TCK) * kWindow.count() / 1000 / 10);
    const Clock::time_point deadline = Clock::now() + limit;
    long before = CpuTicks(pid);
    while (before >= 0) {
        std::this_thread::sleep_for(kWindow);
        const long after = CpuTicks(pid);
        // A process that ended during the window counts as quiet, as does one already gone before
        // the loop.
        if (after < 0 || after - before <= allowed) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // Each window is compared with the one just before it, so an early burst does not count
        // against later quiet.
        before = after;
    }
    return true;
}

}  // namespace bench
