#pragma once

// What /proc and the system tell about a process under test, a server or
// this one: its memory, its threads, the processor time they have used and
// how often they wake.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace bench {

// A field of /proc/<pid>/status in kB (VmRSS) or as a count (Threads);
// -1 when the process or the field is not there.
long ProcStatusField(pid_t pid, std::string_view field);

// User and system time the process has used, in clock ticks; -1 when gone.
long CpuTicks(pid_t pid);
// The same from a stat file of /proc: a process's, or one of its tasks'.
long StatCpuTicks(const std::string &statPath);

// The receiving side's processor time, in clock ticks: every thread but the
// main one, which in the tool is the window's. The process's own total keeps
// the time of threads that have ended, so connections closed since count
// too. -1 when the process is gone.
long ReceivingCpuTicks(pid_t pid);

// User and system time one thread of a process has used, in clock ticks;
// -1 when it is gone.
long ThreadCpuTicks(pid_t pid, pid_t thread);

// Voluntary context switches of every thread of the process: each is a
// wake-up after the thread went to sleep. -1 when the process is gone.
long VoluntarySwitches(pid_t pid);
// The same of one thread of the process.
long ThreadVoluntarySwitches(pid_t pid, pid_t thread);

// User and system time of the calling thread, in seconds.
double ThreadCpuSeconds();
// User and system time of this whole process, every thread, in seconds.
double ProcessCpuSeconds();

// This process's resident memory in KiB, once the allocator has returned to
// the system what it keeps of freed memory.
long TrimmedRssKiB();

// Waits until the process has at most `threads` threads, or the time is up.
bool WaitForThreadCount(pid_t pid, long threads, std::chrono::steady_clock::duration limit);

// Waits until the process has used (about) a tenth of a processor or less
// for a tenth of a second, or the time is up.
bool WaitForQuiet(pid_t pid, std::chrono::steady_clock::duration limit);

}  // namespace bench
