#pragma once

// What /proc tells about a server under test: its memory, its threads and
// the processor time it has used.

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

// Waits until the process has at most `threads` threads, or the time is up.
bool WaitForThreadCount(pid_t pid, long threads, std::chrono::steady_clock::duration limit);

// Waits until the process has used (about) a tenth of a processor or less
// for a tenth of a second, or the time is up.
bool WaitForQuiet(pid_t pid, std::chrono::steady_clock::duration limit);

}  // namespace bench
