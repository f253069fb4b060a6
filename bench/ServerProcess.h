#pragma once

// A server under test, run as a child process of the benchmark so that its
// memory can be read from /proc and its exit timed. Whatever is still
// running when the object goes is killed and reaped.

#include "LoadClient.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What a program wrote to its standard output, and how it ended.
struct ProgramOutput {
    std::string out;
    int status = 0;
};

// Runs `path` with `args` on the offscreen platform (or on `platform`) to
// its end, its standard error going to ours; raises LoadError when it cannot
// start or is still running after `limit` (it is then killed).
ProgramOutput RunProgram(const std::string &path,
                         const std::vector<std::string> &args,
                         Clock::duration limit,
                         const char *platform = "offscreen");

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(ServerProcess &&other) noexcept;
    ServerProcess &operator=(ServerProcess &&other) noexcept;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // The baseline on `port` (0: any free one); ready once it has said
    // where it listens. A `fileLimit` other than 0 is its descriptor limit,
    // soft and hard.
    static ServerProcess StartBaseline(const std::string &path,
                                       std::uint16_t port,
                                       Clock::duration limit,
                                       rlim_t fileLimit = 0);
    // The tool on the offscreen platform, without a display, as a headless
    // run starts it (or on `platform`, "xcb" for the display DISPLAY names);
    // ready once `port` accepts. Its output goes to /dev/null unless
    // `showOutput`; `args` follow its name on the command line.
    static ServerProcess StartTool(const std::string &path,
                                   std::uint16_t port,
                                   bool showOutput,
                                   Clock::duration limit,
                                   rlim_t fileLimit = 0,
                                   const char *platform = "offscreen",
                                   const std::vector<std::string> &args = {});

    pid_t Pid() const { return pid_; }
    std::uint16_t Port() const { return port_; }
    bool Running();
    // Waits for the process to end; its exit status, or nothing on time-out.
    std::optional<int> WaitForExit(Clock::duration limit);
    void Kill();

private:
    friend ProgramOutput RunProgram(const std::string &,
                                    const std::vector<std::string> &,
                                    Clock::duration,
                                    const char *);

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<int> status_;
};

// "exit status 1", "signal Killed": a wait status in words.
std::string DescribeStatus(int status);

// Starts `command` under /bin/sh with VINTREL_PID set to `target`, and
// leaves it running; the caller reaps it with ReapCommand.
pid_t StartCommand(const std::string &command, pid_t target);
// The command's exit status once it has ended within `limit`.
std::optional<int> ReapCommand(pid_t command, Clock::duration limit);

}  // namespace bench
