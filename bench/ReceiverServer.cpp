// The receiver alone, set up as the window sets it up (the greeting, every
// line rewritten to the "Split" command and answered 200 "Ok") but with a
// handler that keeps nothing. Run as the driver's --tool, it shows what the
// receiver's own threads cost per line, without the hand-off to a window.
#include "CmdTCPServer.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50499;
    if (argc > 2 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: receiver_server [PORT]   (default 50499)\n");
        return 2;
    }
    // Block the ending signals before any thread starts, so that every
    // thread inherits the mask and the main thread alone takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TIdCmdTCPServer server;
    server.DefaultPort = static_cast<std::uint16_t>(port);
    server.Greeting = {200, {"Welcome"}};
    server.OnBeforeCommandHandler = [](TIdCmdTCPServer &, std::string &data, TIdContext &) {
        data.insert(0, "Split ");
    };
    TIdCommandHandler split;
    split.Command = "Split";
    split.ParseParams = false;
    split.NormalReply = {200, {}};
    split.OnCommand = [](TIdCommand &) {};
    server.CommandHandlers.push_back(std::move(split));
    try {
        server.SetActive(true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "receiver_server: %s\n", e.what());
        return 1;
    }
    int signal = 0;
    sigwait(&ending, &signal);
    server.SetActive(false);
    return 0;
}
