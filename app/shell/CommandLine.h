#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a row looks like on standard output without a window.
enum class TOutputFormat {
    Text,       // as the list shows it
    Details,    // "YYYY-MM-DD HH:MM:SS.mmm<TAB>#N<TAB>text", as the log writes it
    JsonLines,  // one JSON object a row: time, connection, peer, gap, text
};

// Faults the receiver makes on purpose, on from the start: the same as the
// window's controls switch, in the same ranges. Each off by default.
struct TFaultOptions {
    // The most the window's controls take too.
    static constexpr std::int64_t kMostDelayMs = 600000;
    static constexpr std::uint64_t kMostLines = 1000000000;

    // Zero: off; a jitter without a delay is none.
    std::chrono::milliseconds ReplyDelay{0};
    std::chrono::milliseconds ReplyJitter{0};
    bool HoldReplies = false;
    bool StopReading = false;
    bool FragmentReplies = false;
    bool RefuseClients = false;
    // Zero: off.
    std::uint64_t CloseAfterLines = 0;
    std::uint64_t ResetAfterLines = 0;

    bool AnyOn() const
    {
        return ReplyDelay.count() > 0 || HoldReplies || StopReading || FragmentReplies || RefuseClients ||
               CloseAfterLines > 0 || ResetAfterLines > 0;
    }
};

// The options of a run. Each is off by default: a run without options is the
// tool as it always was.
struct TRunOptions {
    static constexpr std::uint16_t kDefaultPort = 50499;

    // 0: a free port, the same on every address.
    std::uint16_t Port = kDefaultPort;
    bool PortGiven = false;
    // Numeric IPv4 and IPv6 addresses, in the order given; empty: every
    // address of both families.
    std::vector<std::string> Bind;
    bool NoWindow = false;
    TOutputFormat Format = TOutputFormat::Text;
    // Connections' openings and ends as well.
    bool Events = false;
    // Close once so many lines have been received.
    std::optional<std::uint64_t> ExitAfterLines;
    // Close this long after the last client went, once one has come.
    std::optional<std::chrono::milliseconds> ExitWhenIdle;
    // A full list gives up its oldest rows instead of holding the clients.
    bool DropOldestWhenFull = false;
    TFaultOptions Faults;
};

// What the command line asks for: a run, the usage, the version, or nothing
// but the error that Text names.
struct TParsedCommandLine {
    enum class TOutcome { Run, Help, Version, Error };
    TOutcome Outcome = TOutcome::Run;
    TRunOptions Options;
    // Help: the usage; Version: the version line; Error: one line naming the
    // option and what is wrong with it. Without a line end.
    QString Text;
};

// Reads the arguments as QCoreApplication gives them, the program's name
// first and Qt's own options (-platform) already taken out. Needs the
// application object for the usage's first line, and nothing else.
TParsedCommandLine ParseCommandLine(const QStringList &arguments);

// The line after an error, that says where the options are told.
QString UsageHint();

// Before the application object exists: whether --no-window is among the
// arguments, so that the platform can be chosen to match.
bool NoWindowAsked(int argc, char **argv);
