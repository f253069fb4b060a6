// The program entry: the application, the main-thread queue, the window and
// the main loop.

#include <vintrel_echo/RowEcho.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/TerminationSignals.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "DisplayFallback.h"
#include "PlatformNoise.h"
#include "StandardError.h"

#include <QFileInfo>

#include <csignal>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Every connection holds a descriptor, and the tool must hold ten thousand
// connections: the usual soft limit of 1024 would refuse them.
void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Bytes of rows that may wait for a slow standard output before the
// receiver pauses.
constexpr std::size_t kEchoCapacity = std::size_t{1} << 20;

// The address of the code that called it.
[[gnu::noinline]] const void *CallerAddress()
{
    return __builtin_return_address(0);
}

bool WithoutDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// A port that is taken is the failure a user meets most; the terminal that
// started the tool learns which port, and how to see who holds it.
void ReportPortTaken(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EIdCouldNotBindSocket &taken) {
        const std::string port = std::to_string(taken.Port());
        TStandardError::Say("VintrelTest: cannot listen on TCP port " + port +
                            ": another copy of VintrelTest, or another program, holds it; to see which: ss -ltnp "
                            "'sport = :" +
                            port + "'");
    } catch (...) {
    }
}

// Nobody could dismiss a box on the offscreen platform, so the text goes to
// the terminal there instead.
void ReportStartupFailure(const std::exception_ptr &failure, const void *where)
{
    ReportPortTaken(failure);
    const QString text = StartupErrorText(ExceptionTypeName(failure),
                                          QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                          ModuleOffset(where),
                                          ExceptionMessage(failure));
    if (WithoutDisplay()) {
        std::string line = text.toLocal8Bit().toStdString();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        TStandardError::Say(line);
    } else {
        TApplication::ShowApplicationErrorBox(text);
    }
}

// Without a display the terminal learns where the tool listens; on standard
// error, since standard output carries rows only.
void ReportListening(const TIdTCPServer &receiver)
{
    bool v4 = false;
    bool v6 = false;
    unsigned port = 0;
    for (const TIdSocketHandle &binding : receiver.Bindings) {
        (binding.IPVersion == TIdIPVersion::Id_IPv6 ? v6 : v4) = true;
        port = binding.Port;
    }
    const char *families = v4 && v6 ? "IPv4 and IPv6" : (v6 ? "IPv6" : "IPv4");
    TStandardError::Say("Listening on port " + std::to_string(port) + " (" + families +
                        "); rows follow on standard output.");
}

// A reader that stopped reading for good, or a second signal, leaves rows
// that were acknowledged but never written; the terminal learns how many.
// A reader that went away ends the run, and is told of as such.
void ReportUnwritten(std::size_t rows, bool outputClosed)
{
    if (outputClosed) {
        TStandardError::Say("Standard output was closed; " + std::to_string(rows) + " acknowledged " +
                            (rows == 1 ? "row was" : "rows were") + " not written. Closing.");
    } else if (rows > 0) {
        TStandardError::Say("VintrelTest: " + std::to_string(rows) + " acknowledged " +
                            (rows == 1 ? "row was" : "rows were") + " not written to standard output.");
    }
}

// Qt's own messages go the way of the tool's: handed to the writer of
// standard error, never waited for.
void QtMessageToStandardError(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    TStandardError::Say(qFormatLogMessage(type, context, message).toStdString());
    if (type == QtFatalMsg) {
        // Qt ends the process once this returns.
        TStandardError::Finish();
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    // A write that reaches the process's file-size limit must fail with
    // EFBIG, which a save or a log reports, not end the tool by SIGXFSZ:
    // ignored for every thread, before any starts.
    std::signal(SIGXFSZ, SIG_IGN);
    RaiseOpenFileLimit();
    qInstallMessageHandler(QtMessageToStandardError);
    DropPlatformNoise();
    AllowDisplayFallback(argc, argv);
    TApplication app(argc, argv);
    ReportDisplayFallback();
    // Where the window system takes the icon from the desktop entry (as on
    // Wayland), this names the entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("vintreltest"));
    TMainThreadQueue queue([&app](const std::exception_ptr &error) { app.HandleException(error); });
    const TTerminationSignals terminationSignals;

    // Without a display the rows would be seen nowhere, so they go to
    // standard output as well. Made before the window and gone after it.
    std::unique_ptr<TRowEcho> echo;
    if (WithoutDisplay()) {
        echo = std::make_unique<TRowEcho>(STDOUT_FILENO, kEchoCapacity);
        // Nobody sees the caret: a blinking one would only wake the tool.
        QApplication::setCursorFlashTime(0);
    }

    std::unique_ptr<TVintrelTestMainForm> window;
    try {
        window = std::make_unique<TVintrelTestMainForm>(queue);
    } catch (...) {
        ReportStartupFailure(std::current_exception(), CallerAddress());
        TStandardError::Finish();
        return 1;
    }
    VintrelTestMainForm = window.get();
    window->FlowControl().EchoTo(echo.get());
    if (echo != nullptr) {
        // Nobody sees the list, and nobody could clear it: a list that kept
        // the rows standard output has taken would fill up and hold every
        // client for good. The rows go to standard output alone.
        window->Road().SetSinks({&window->FlowControl().EchoSink()});
    }

    if (echo != nullptr) {
        TTerminationSignals::GiveUpThrough(echo->GiveUpDescriptor());
        ReportListening(*window->SplitsReceiver);
        // Without standard output's reader, rows would be acknowledged that
        // nobody ever sees: the run ends, as a close of the window does.
        QObject::connect(&window->FlowControl(), &TReceiveFlowControl::StandardOutputClosed, &app, [] {
            QCoreApplication::exit(0);
        });
    }

    window->show();
    QApplication::exec();

    TTerminationSignals::ClosingBegins();
    if (echo != nullptr) {
        // Standard output is the only record of what was acknowledged: the
        // receiver goes first, so that nothing more is, then every line
        // still queued goes to the echo.
        window->FormDestroy(window.get());
        window->Road().HandOnQueued();
    }
    window.reset();
    VintrelTestMainForm = nullptr;
    bool outputClosed = false;
    if (echo != nullptr) {
        const std::size_t unwritten = echo->Close();
        outputClosed = echo->OutputClosed();
        ReportUnwritten(unwritten, outputClosed);
        TTerminationSignals::GiveUpThrough(-1);
    }
    TStandardError::Finish();
    const int status = TTerminationSignals::ExitStatus();
    return status == 0 && outputClosed ? 1 : status;
}
