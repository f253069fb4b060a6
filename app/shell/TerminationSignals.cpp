#include <vintrel_shell/TerminationSignals.h>

#include "StandardError.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the handler, read by the main loop.
std::array<int, 2> signalPipe{-1, -1};
// Set once a termination signal has arrived or closing has begun otherwise.
volatile std::sig_atomic_t closing = 0;
// Set by a second SIGINT.
volatile std::sig_atomic_t interrupted = 0;
// Where a second signal asks the close to give up, or -1. Lock-free, so the
// handler may read it.
std::atomic<int> giveUpFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kExitAfterSecondInterrupt = 128 + SIGINT;

extern "C" void OnTerminationSignal(int number)
{
    const int savedErrno = errno;
    if (closing != 0 && (number == SIGINT || number == SIGTERM)) {
        if (number == SIGINT) {
            interrupted = 1;
        }
        const int fd = giveUpFd.load();
        if (fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
            errno = savedErrno;
            return;
        }
        if (number == SIGINT) {
            ::_exit(kExitAfterSecondInterrupt);
        }
    }
    closing = 1;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void Take(int number)
{
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    if (number != SIGTERM && current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        TStandardError::Say(std::string("VintrelTest: signals will end the tool at once (pipe: ") +
                            std::strerror(errno) + ")");
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::Arrived);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        Take(number);
    }
}

// The handlers and the pipe stay for the rest of the process: a signal
// during the close that follows is still taken, not fatal.
TTerminationSignals::~TTerminationSignals() = default;

void TTerminationSignals::ClosingBegins()
{
    closing = 1;
}

void TTerminationSignals::GiveUpThrough(int fd)
{
    giveUpFd.store(fd);
}

int TTerminationSignals::ExitStatus()
{
    return interrupted != 0 ? kExitAfterSecondInterrupt : 0;
}

void TTerminationSignals::Arrived()
{
    std::array<unsigned char, 64> numbers{};
    while (::read(signalPipe[0], numbers.data(), numbers.size()) > 0) {
    }
    // Ends the main loop, and any modal box's loop within it, as closing the
    // window does.
    QCoreApplication::exit(0);
}
