// The program entry: the application, the main-thread queue, the window and
// the main loop.

#include <vintrel_connections/FaultControls.h>
#include <vintrel_echo/RowEcho.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/TerminationSignals.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "CommandLine.h"
#include "DisplayFallback.h"
#include "OutputEntry.h"
#include "OutputSink.h"
#include "PlatformNoise.h"
#include "RunEnd.h"
#include "StandardError.h"

#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// error, since standard output carries rows only. With a window too when the
// command line chose the port or the addresses: a script reads the port
// there. Addresses given are named, else the families.
void ReportListening(const TIdTCPServer &receiver, const TRunOptions &options, bool rowsOnOutput)
{
    bool v4 = false;
    bool v6 = false;
    unsigned port = 0;
    for (const TIdSocketHandle &binding : receiver.Bindings) {
        (binding.IPVersion == TIdIPVersion::Id_IPv6 ? v6 : v4) = true;
        port = binding.Port;
    }
    std::string where = v4 && v6 ? "IPv4 and IPv6" : (v6 ? "IPv6" : "IPv4");
    if (!options.Bind.empty()) {
        where.clear();
        for (std::size_t i = 0; i < options.Bind.size(); ++i) {
            where += (i == 0 ? "" : (i + 1 == options.Bind.size() ? " and " : ", ")) + options.Bind[i];
        }
    }
    TStandardError::Say("Listening on port " + std::to_string(port) + " (" + where + ")" +
                        (rowsOnOutput ? "; rows follow on standard output." : "."));
}

// The receiver's listening sockets for the addresses given, on the port
// given; none for every address.
std::vector<TIdSocketHandle> Bindings(const TRunOptions &options)
{
    std::vector<TIdSocketHandle> bindings;
    for (const std::string &address : options.Bind) {
        const bool v6 = address.find(':') != std::string::npos;
        bindings.push_back({v6 ? TIdIPVersion::Id_IPv6 : TIdIPVersion::Id_IPv4, address, 0});
    }
    return bindings;
}

// The faults the command line asked for, switched as the window's controls
// switch them.
void SwitchOn(const TFaultOptions &asked, TIdFaults &faults)
{
    faults.SetReplyDelay(asked.ReplyDelay, asked.ReplyJitter);
    faults.SetHoldReplies(asked.HoldReplies);
    faults.SetStopReading(asked.StopReading);
    faults.SetFragmentReplies(asked.FragmentReplies);
    faults.SetRefuseClients(asked.RefuseClients);
    faults.SetCloseAfterLines(asked.CloseAfterLines);
    faults.SetResetAfterLines(asked.ResetAfterLines);
}

// The usage or the version, on standard output: it is what was asked for.
int PrintAndExit(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    TStandardError::Finish();
    return 0;
}

// A command line that cannot be run: one line that says why, the hint, and
// the status of a usage error. Nothing has been bound.
int RefuseCommandLine(const QString &error)
{
    TStandardError::Say(error.toLocal8Bit().toStdString());
    TStandardError::Say(UsageHint().toStdString());
    TStandardError::Finish();
    return 2;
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
    // A window refused on the command line is the offscreen platform, asked
    // for, not a fallback to report.
    if (NoWindowAsked(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        AllowDisplayFallback(argc, argv);
    }
    TApplication app(argc, argv);
    // Qt has taken its own options (-platform) out by now.
    const TParsedCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    switch (commandLine.Outcome) {
    case TParsedCommandLine::TOutcome::Help:
    case TParsedCommandLine::TOutcome::Version:
        return PrintAndExit(commandLine.Text);
    case TParsedCommandLine::TOutcome::Error:
        return RefuseCommandLine(commandLine.Text);
    case TParsedCommandLine::TOutcome::Run:
        break;
    }
    const TRunOptions &options = commandLine.Options;
    if (options.NoWindow && !WithoutDisplay()) {
        return RefuseCommandLine(QStringLiteral("VintrelTest: --no-window cannot go with -platform %1.")
                                     .arg(QGuiApplication::platformName()));
    }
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
        echo = std::make_unique<TRowEcho>(STDOUT_FILENO, kEchoCapacity, OutputLineFormat(options.Format));
        // Nobody sees the caret: a blinking one would only wake the tool.
        QApplication::setCursorFlashTime(0);
    }
    // Standard output's sink and the run's end, on the window's road: gone
    // after the window.
    std::unique_ptr<TStandardOutputSink> output;
    TRunEnd runEnd(options.ExitAfterLines, options.ExitWhenIdle);

    std::unique_ptr<TVintrelTestMainForm> window;
    try {
        // Faults asked for are on before the receiver listens; none asked
        // for, the receiver is left as it always starts.
        std::function<void(TIdFaults &)> setFaults;
        if (options.Faults.AnyOn()) {
            setFaults = [&options](TIdFaults &faults) { SwitchOn(options.Faults, faults); };
        }
        window = std::make_unique<TVintrelTestMainForm>(queue, options.Port, Bindings(options), setFaults);
    } catch (...) {
        ReportStartupFailure(std::current_exception(), CallerAddress());
        TStandardError::Finish();
        return 1;
    }
    VintrelTestMainForm = window.get();
    window->DropOldestWhenFull->setChecked(options.DropOldestWhenFull);
    window->FlowControl().EchoTo(echo.get());
    if (echo != nullptr) {
        // Nobody sees the list, and nobody could clear it: a list that kept
        // the rows standard output has taken would fill up and hold every
        // client for good. The rows go to standard output alone.
        output = std::make_unique<TStandardOutputSink>(window->FlowControl(), options.Format, options.Events);
        window->Road().SetSinks({output.get(), &runEnd});
    } else if (options.ExitAfterLines || options.ExitWhenIdle) {
        window->Road().AddSink(runEnd);
    }
    if (echo == nullptr && (options.PortGiven || !options.Bind.empty())) {
        ReportListening(*window->SplitsReceiver, options, false);
    }

    if (echo != nullptr) {
        TTerminationSignals::GiveUpThrough(echo->GiveUpDescriptor());
        ReportListening(*window->SplitsReceiver, options, true);
        // Nobody sees the status bar that names them.
        if (options.Faults.AnyOn()) {
            TStandardError::Say(window->Faults->Summary().toStdString() + ".");
        }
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
    // What it has still to say, before standard error's last words.
    output.reset();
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
