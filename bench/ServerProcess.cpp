/*
 * Starts programs as children with fork and exec, learns when they are ready or finished, and
 * reaps them. The two Start functions and RunProgram hold the child in a local ServerProcess, so
 * an exception thrown after the fork runs its destructor, which kills and reaps the child. Running
 * is where an exit is normally noticed: it stores the wait status, which WaitForExit, Kill and the
 * error messages then use. StartCommand and ReapCommand work on a bare pid instead, so there the
 * caller must do the reaping.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace bench {

// Takes the raw status from waitpid, not an exit code: on Linux a program that returns 1 gives
// 256, which reads "exit status 1", and a raw 9 reads "signal Killed".
std::string DescribeStatus(int status)
{
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

namespace {

// The child's side of a start: only async-signal-safe calls between fork
// and exec, as the benchmark may hold many descriptors and a thread.
[[noreturn]] void ExecChild(const char *path, char *const argv[], int stdoutFd, bool quiet, rlim_t fileLimit = 0)
{
    // Set in the child, so the benchmark's own limit stays as it is; exec keeps it for the new
    // program.
    if (fileLimit != 0) {
        const rlimit limit{fileLimit, fileLimit};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    if (stdoutFd >= 0) {
        // The copy made by dup2 lacks the close-on-exec flag, so standard output survives exec
        // while the pipe's original descriptors close.
        dup2(stdoutFd, STDOUT_FILENO);
    } else if (quiet) {
        dup2(devNull, STDOUT_FILENO);
    }
    if (quiet) {
        dup2(devNull, STDERR_FILENO);
    }
    execv(path, argv);
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time; 127 is the shell's status for a
    // command not found.
    _exit(127);
}

}  // namespace

ServerProcess::~ServerProcess()
{
    Kill();
}

ServerProcess::ServerProcess(ServerProcess &&other) noexcept
    : pid_(other.pid_), port_(other.port_), status_(other.status_)
{
    // Without this the source's destructor would kill the process that the new object now owns.
    other.pid_ = -1;
}

ServerProcess &ServerProcess::operator=(ServerProcess &&other) noexcept
{
    if (this != &other) {
        // The child held so far must end first, or its pid would be lost and nothing would reap
        // it. The self-check above keeps an object from killing its own child.
        Kill();
        pid_ = other.pid_;
        port_ = other.port_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

ServerProcess ServerProcess::StartBaseline(const std::string &path,
                                           std::uint16_t port,
                                           Clock::duration limit,
                                           rlim_t fileLimit)
{
    // Port 0 leaves the choice to the child, so there is nothing to probe.
    if (port != 0 && Connection::Accepts(port)) {
        throw LoadError("something already listens on 127.0.0.1:" + std::to_string(port));
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw LoadError(std::string("pipe: ") + std::strerror(errno));
    }
    std::string portText = std::to_string(port);
    char *argv[] = {const_cast<char *>(path.c_str()), portText.data(), nullptr};
    ServerProcess server;
    server.pid_ = fork();
    if (server.pid_ == 0) {
        ExecChild(path.c_str(), argv, pipeFds[1], false, fileLimit);
    }
    // The child must hold the only write end, or read would never report end of file once it dies.
    // Done before the fork check so that a failed fork closes it too.
    close(pipeFds[1]);
    if (server.pid_ < 0) {
        close(pipeFds[0]);
        throw LoadError(std::string("fork: ") + std::strerror(errno));
    }
    // Its one line of output says it is ready and where.
    std::string said;
    const Clock::time_point deadline = Clock::now() + limit;
    // Ends on a full line, end of file, a read error or the deadline; the 50 ms poll makes a
    // silent child come back to the deadline test.
    while (said.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) {
            continue;
        }
        char buffer[128];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    const std::size_t colon = said.rfind(':');
    if (said.find('\n') == std::string::npos || colon == std::string::npos) {
        // A child that closed its output may take a moment to become reapable; this short wait
        // lets the message say how it ended.
        const std::optional<int> status = server.WaitForExit(std::chrono::milliseconds(100));
        throw LoadError(path + " did not start listening" +
                        (status ? " (" + DescribeStatus(*status) + ")" : std::string()));
    }
    server.port_ = static_cast<std::uint16_t>(std::strtoul(said.c_str() + colon + 1, nullptr, 10));
    return server;
}

ServerProcess ServerProcess::StartTool(const std::string &path,
                                       std::uint16_t port,
                                       bool showOutput,
                                       Clock::duration limit,
                                       rlim_t fileLimit,
                                       const char *platform,
                                       const std::vector<std::string> &args)
{
    // The wait below only sees that the port accepts, not who accepts, so an earlier listener
    // would pass for the new process.
    if (Connection::Accepts(port)) {
        throw LoadError("something already listens on 127.0.0.1:" + std::to_string(port) +
                        " (another instance of the tool?)");
    }
    // Set here rather than in the child: setenv is not safe after fork.
    const char *previous = std::getenv("QT_QPA_PLATFORM");
    // Copied because setenv may invalidate the text getenv pointed to; afterwards `previous` only
    // tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv("QT_QPA_PLATFORM", platform, 1);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ServerProcess server;
    server.port_ = port;
    server.pid_ = fork();
    if (server.pid_ == 0) {
        ExecChild(path.c_str(), argv.data(), -1, !showOutput, fileLimit);
    }
    // The child has its own copy of the environment by now, so the parent's can go back at once,
    // also when fork failed.
    if (previous) {
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    } else {
        unsetenv("QT_QPA_PLATFORM");
    }
    if (server.pid_ < 0) {
        throw LoadError(std::string("fork: ") + std::strerror(errno));
    }
    const Clock::time_point deadline = Clock::now() + limit;
    while (!Connection::Accepts(port)) {
        // With a valid pid, Running returns false only once status_ is filled, so the message can
        // read it.
        if (!server.Running()) {
            throw LoadError(path + " ended before it listened (" + DescribeStatus(*server.status_) + ")");
        }
        if (Clock::now() >= deadline) {
            throw LoadError(path + " did not listen on 127.0.0.1:" + std::to_string(port) + " in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server;
}

bool ServerProcess::Running()
{
    // A stored status means the child is already reaped; its pid may since belong to another
    // process and must not be waited for or signalled again.
    if (pid_ < 0 || status_) {
        return false;
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That
    // status can be collected only once, hence the copy in status_.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> ServerProcess::WaitForExit(Clock::duration limit)
{
    // Polled at a millisecond: fine enough for exits measured in tens of
    // milliseconds and more, and bounded without a second thread.
    const Clock::time_point deadline = Clock::now() + limit;
    // The process is checked before the clock, so a limit of zero still notices a child that has
    // ended. On an object without a child this returns nothing at once.
    while (Running()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status_;
}

void ServerProcess::Kill()
{
    // Does nothing without a live child, so the destructor may follow an explicit Kill. The
    // blocking waitpid leaves no zombie behind.
    if (Running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
    }
}

pid_t StartCommand(const std::string &command, pid_t target)
{
    const std::string pid = std::to_string(target);
    // Set before the fork so that the child inherits it; the parent removes its own copy right
    // after.
    setenv("VINTREL_PID", pid.c_str(), 1);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command.c_str()), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        execv("/bin/sh", argv);
        _exit(127);
    }
    unsetenv("VINTREL_PID");
    if (child < 0) {
        throw LoadError(std::string("fork: ") + std::strerror(errno));
    }
    return child;
}

std::optional<int> ReapCommand(pid_t command, Clock::duration limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // Tested before the deadline, so a command that has already ended gives its status even
        // with a limit of zero. Nothing is returned only after the command has been killed and
        // reaped.
        if (waitpid(command, &status, WNOHANG) == command) {
            return status;
        }
        if (Clock::now() >= deadline) {
            kill(command, SIGKILL);
            waitpid(command, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramOutput RunProgram(const std::string &path,
                         const std::vector<std::string> &args,
                         Clock::duration limit,
                         const char *platform)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw LoadError(std::string("pipe: ") + std::strerror(errno));
    }
    // argv points into these strings, so the vector must not change until the fork.
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // As for the tool: set here, since setenv is not safe after fork.
    const char *previous = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = previous ? previous : "";
    setenv("QT_QPA_PLATFORM", platform, 1);
    ServerProcess program;
    program.pid_ = fork();
    if (program.pid_ == 0) {
        ExecChild(path.c_str(), argv.data(), pipeFds[1], false);
    }
    if (previous) {
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    } else {
        unsetenv("QT_QPA_PLATFORM");
    }
    close(pipeFds[1]);
    if (program.pid_ < 0) {
        close(pipeFds[0]);
        throw LoadError(std::string("fork: ") + std::strerror(errno));
    }
    ProgramOutput result;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // Tested on each pass, so a program that never stops writing is cut off as well as a
        // silent one. The throw destroys `program`, which kills it.
        if (Clock::now() >= deadline) {
            close(pipeFds[0]);
            throw LoadError(path + " still running after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                            " s; killed");
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file: no process holds the write end any more, though the program itself
        // may still be running.
        if (n <= 0) {
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    // Only the rest of the limit is left: with 10 s allowed and output closed after 9.5 s, half a
    // second. The floor of zero covers a deadline that has just passed.
    const std::optional<int> status = program.WaitForExit(std::max(deadline - Clock::now(), Clock::duration{}));
    if (!status) {
        throw LoadError(path + " closed its output but did not end; killed");
    }
    result.status = *status;
    return result;
}

}  // namespace bench
