/*
 * Turns the program's arguments into a checked set of run options, or into a text to print with an
 * outcome that says why. ParseCommandLine registers the options, lets Qt split the arguments,
 * settles help, version and stray arguments, and then hands the parser to ReadValues, which ends
 * by calling ReadFaults for the faults. Both readers return an empty string for success and
 * otherwise one message, which ParseCommandLine prefixes with the program's name. The options
 * object that was registered is also the one asked for values. NoWindowAsked stands apart: it
 * scans the raw arguments, so it needs neither the parser nor an application object.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {

const QString kProgram = QStringLiteral("VintrelTest");

// The options that take one value, each given once at most.
const QStringList kSingleValued{QStringLiteral("port"),
                                QStringLiteral("format"),
                                QStringLiteral("exit-after-lines"),
                                QStringLiteral("exit-when-idle"),
                                QStringLiteral("when-full"),
                                QStringLiteral("reply-delay"),
                                QStringLiteral("close-after-lines"),
                                QStringLiteral("reset-after-lines")};

// The readers return messages without the program's name; it is put in front here, once, as in
// "VintrelTest: --port 70000: ...".
QString Failed(const QString &what)
{
    return kProgram + QStringLiteral(": ") + what;
}

bool IsAddress(const std::string &text)
{
    // The IPv6 structure is the larger of the two, 16 bytes against 4, so one buffer serves both
    // families.
    in6_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 || inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// An address as the system writes it, so that "::0001" and "::1" are one.
std::string Canonical(const std::string &text)
{
    // The text must have passed IsAddress: a text that is not IPv4 is taken for IPv6 here without
    // a further check.
    in6_addr address{};
    char out[INET6_ADDRSTRLEN] = {};
    const int family = inet_pton(AF_INET, text.c_str(), &address) == 1 ? AF_INET : AF_INET6;
    if (family == AF_INET6) {
        // The attempt above was for IPv4 and failed, so the buffer holds no address until the text
        // is parsed again as IPv6.
        inet_pton(AF_INET6, text.c_str(), &address);
    }
    return inet_ntop(family, &address, out, sizeof out) != nullptr ? std::string(out) : text;
}

// The options as objects, so that registering one and asking for its value use the same names.
// kSingleValued repeats some of these names as text and has to follow when one is renamed. Limits
// and the default port in the help texts are written out by hand, and have to agree with the
// constants in TRunOptions and TFaultOptions.
struct TOptions {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Print the version and exit.")};
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Listen on TCP port N instead of 50499; 0 takes a free port, named on "
                                           "standard error (--port 0)."),
                            QStringLiteral("N")};
    // Left out of kSingleValued because it may be repeated; ReadValues refuses only the same
    // address given twice.
    QCommandLineOption bind{QStringLiteral("bind"),
                            QStringLiteral("Listen on this IPv4 or IPv6 address only; may be given more than once "
                                           "(--bind 127.0.0.1 --bind ::1). By default every address of both."),
                            QStringLiteral("ADDRESS")};
    QCommandLineOption noWindow{QStringLiteral("no-window"),
                                QStringLiteral("Run without a window, rows on standard output, even where a display "
                                               "can be opened.")};
    // The last argument is the default the parser returns when the option is absent, so ReadValues
    // can check the format without asking whether it was given. The when-full option works the
    // same way.
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("How rows look on standard output without a window: text (as the list "
                                             "shows them), details (time, #connection and text, tab-separated) or "
                                             "jsonl (one JSON object a row) (--format jsonl)."),
                              QStringLiteral("text|details|jsonl"),
                              QStringLiteral("text")};
    QCommandLineOption events{QStringLiteral("events"),
                              QStringLiteral("Connections opening and closing too: with jsonl as objects among the "
                                             "rows, else one line each on standard error.")};
    QCommandLineOption exitAfterLines{QStringLiteral("exit-after-lines"),
                                      QStringLiteral("Close once N lines have been received and written, exit status "
                                                     "0 (--exit-after-lines 3)."),
                                      QStringLiteral("N")};
    QCommandLineOption exitWhenIdle{QStringLiteral("exit-when-idle"),
                                    QStringLiteral("Close S seconds after the last client went, once one has come, "
                                                   "exit status 0 (--exit-when-idle 2.5)."),
                                    QStringLiteral("S")};

    QCommandLineOption whenFull{QStringLiteral("when-full"),
                                QStringLiteral("What the list does once full: hold every client until it is cleared, "
                                               "or drop its oldest rows to stay within its memory "
                                               "(--when-full drop-oldest)."),
                                QStringLiteral("hold|drop-oldest"),
                                QStringLiteral("hold")};

    // The faults, on from the start.
    QCommandLineOption replyDelay{QStringLiteral("reply-delay"),
                                  QStringLiteral("Fault: every reply, the greeting included, goes out MS milliseconds "
                                                 "late, plus or minus up to JITTER; each 0 to 600000 "
                                                 "(--reply-delay 500:100)."),
                                  QStringLiteral("MS[:JITTER]")};
    QCommandLineOption holdReplies{QStringLiteral("hold-replies"),
                                   QStringLiteral("Fault: lines are read and shown, but no reply to one is written; a "
                                                  "new client still gets its greeting.")};
    QCommandLineOption stopReading{QStringLiteral("stop-reading"),
                                   QStringLiteral("Fault: nothing is read from clients, so that their writes fill the "
                                                  "socket buffers and wait.")};
    QCommandLineOption fragmentReplies{QStringLiteral("fragment-replies"),
                                       QStringLiteral("Fault: every reply, the greeting included, is written a byte "
                                                      "at a time, about 2 ms apart.")};
    QCommandLineOption refuseClients{QStringLiteral("refuse-clients"),
                                     QStringLiteral("Fault: every new client gets \"300 Too many connections. Try "
                                                    "again later.\" and is closed.")};
    QCommandLineOption closeAfterLines{QStringLiteral("close-after-lines"),
                                       QStringLiteral("Fault: each connection is closed right after the reply to its "
                                                      "Nth line, 1 to 1000000000 (--close-after-lines 100)."),
                                       QStringLiteral("N")};
    QCommandLineOption resetAfterLines{QStringLiteral("reset-after-lines"),
                                       QStringLiteral("Fault: each connection is reset (an RST) right after the reply "
                                                      "to its Nth line, 1 to 1000000000 (--reset-after-lines 100)."),
                                       QStringLiteral("N")};

    // An option has to be in this list to be known: the parser refuses one that is not registered.
    // The help shows them in this order.
    void AddTo(QCommandLineParser &parser) const
    {
        parser.addOptions({help,
                           version,
                           port,
                           bind,
                           noWindow,
                           format,
                           events,
                           exitAfterLines,
                           exitWhenIdle,
                           whenFull,
                           replyDelay,
                           holdReplies,
                           stopReading,
                           fragmentReplies,
                           refuseClients,
                           closeAfterLines,
                           resetAfterLines});
    }
};

// A whole number from least to most, in decimal digits alone.
std::optional<std::uint64_t> Number(const QString &text, std::uint64_t least, std::uint64_t most)
{
    // Qt's conversion skips surrounding spaces, so " 5" would pass without this test of each
    // character.
    if (text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) { return c < u'0' || c > u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // ok is false for a number too large for 64 bits. Both limits are included: with 0 to 600000,
    // "600000" is taken and "600001" is not.
    if (!ok || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

// The faults' values, checked as ReadValues does.
QString ReadFaults(const QCommandLineParser &parser, const TOptions &options, TFaultOptions &faults)
{
    if (parser.isSet(options.replyDelay)) {
        const QString text = parser.value(options.replyDelay);
        // Empty parts are kept, so "500:" gives "500" and "", and the empty jitter is refused by
        // Number. "500" alone gives one part and a jitter of 0.
        const QStringList parts = text.split(u':');
        const auto most = static_cast<std::uint64_t>(TFaultOptions::kMostDelayMs);
        const std::optional<std::uint64_t> delay = Number(parts.value(0), 0, most);
        const std::optional<std::uint64_t> jitter =
            parts.size() == 2 ? Number(parts.at(1), 0, most) : std::optional<std::uint64_t>(0);
        // The count is tested too, because for "1:2:3" the jitter falls back to 0 and would look
        // valid.
        if (parts.size() > 2 || !delay || !jitter) {
            return QStringLiteral("--reply-delay %1: MS or MS:JITTER, each a number of milliseconds from 0 to 600000.")
                .arg(text);
        }
        faults.ReplyDelay = std::chrono::milliseconds(*delay);
        // "0:100" ends as no delay and no jitter, which keeps the rule that a jitter without a
        // delay is none.
        faults.ReplyJitter = std::chrono::milliseconds(*delay > 0 ? *jitter : 0);
    }
    faults.HoldReplies = parser.isSet(options.holdReplies);
    faults.StopReading = parser.isSet(options.stopReading);
    faults.FragmentReplies = parser.isSet(options.fragmentReplies);
    faults.RefuseClients = parser.isSet(options.refuseClients);
    // The pairs hold pointers, so the loop writes straight into the faults. An option that is not
    // given leaves its field at zero, which means off.
    for (const auto &[option, lines] : {std::pair{&options.closeAfterLines, &faults.CloseAfterLines},
                                        std::pair{&options.resetAfterLines, &faults.ResetAfterLines}}) {
        if (!parser.isSet(*option)) {
            continue;
        }
        const QString text = parser.value(*option);
        const std::optional<std::uint64_t> number = Number(text, 1, TFaultOptions::kMostLines);
        if (!number) {
            return QStringLiteral("--%1 %2: a number of lines from 1 to 1000000000.")
                .arg(option->names().first(), text);
        }
        *lines = *number;
    }
    return {};
}

// The values, checked; an empty text for good ones, else the error.
QString ReadValues(const QCommandLineParser &parser, const TOptions &options, TRunOptions &run)
{
    // Comes before any value is read, since the parser's value() would quietly take the last of
    // several. For an option not given, values() returns its default, one entry at most, so
    // defaults do not trip this.
    for (const QString &name : kSingleValued) {
        if (parser.values(name).size() > 1) {
            return QStringLiteral("--%1 is given more than once.").arg(name);
        }
    }
    if (parser.isSet(options.port)) {
        const QString text = parser.value(options.port);
        bool ok = false;
        const uint port = text.toUInt(&ok);
        // The range is checked while the number is still 32 bits wide. Cast first, 65536 would
        // become 0 and ask for a free port.
        if (!ok || port > std::numeric_limits<std::uint16_t>::max()) {
            return QStringLiteral("--port %1: a port is a number from 1 to 65535, or 0 for a free one.").arg(text);
        }
        run.Port = static_cast<std::uint16_t>(port);
        // Tells "--port 50499" from no option at all, which leave the same number in Port.
        run.PortGiven = true;
    }
    for (const QString &value : parser.values(options.bind)) {
        const std::string address = value.toStdString();
        if (!IsAddress(address)) {
            return QStringLiteral("--bind %1: not an IPv4 or IPv6 address (such as 127.0.0.1 or ::1).").arg(value);
        }
        const std::string canonical = Canonical(address);
        // Compared in canonical form, so "--bind ::1 --bind ::0001" is refused as a repeat. The
        // message still shows the address as the user typed it.
        if (std::find(run.Bind.begin(), run.Bind.end(), canonical) != run.Bind.end()) {
            return QStringLiteral("--bind %1 is given more than once.").arg(value);
        }
        run.Bind.push_back(canonical);
    }
    run.NoWindow = parser.isSet(options.noWindow);
    const QString format = parser.value(options.format);
    if (format == QLatin1String("text")) {
        run.Format = TOutputFormat::Text;
    } else if (format == QLatin1String("details")) {
        run.Format = TOutputFormat::Details;
    } else if (format == QLatin1String("jsonl")) {
        run.Format = TOutputFormat::JsonLines;
    } else {
        // The comparison heeds case, so "JSONL" ends here as well.
        return QStringLiteral("--format %1: the formats are text, details and jsonl.").arg(format);
    }
    run.Events = parser.isSet(options.events);
    if (parser.isSet(options.exitAfterLines)) {
        const QString text = parser.value(options.exitAfterLines);
        bool ok = false;
        const qulonglong lines = text.toULongLong(&ok);
        // ok is also false when the number overflows. When the option is absent, ExitAfterLines
        // stays empty, so no number has to stand for "no limit".
        if (!ok || lines == 0) {
            return QStringLiteral("--exit-after-lines %1: a number of lines, 1 or more.").arg(text);
        }
        run.ExitAfterLines = lines;
    }
    if (parser.isSet(options.exitWhenIdle)) {
        const QString text = parser.value(options.exitWhenIdle);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // A day a thousand times over is as good as for ever, and fits the
        // timer.
        constexpr double kLongest = 86400.0 * 1000;
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kLongest) {
            return QStringLiteral("--exit-when-idle %1: a number of seconds, 0 or more.").arg(text);
        }
        // Rounded to the nearest millisecond: 2.5 becomes 2500, and 0.0004 becomes 0. A zero here
        // is a real value, unlike the empty optional that means the option was not given.
        run.ExitWhenIdle = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    const QString whenFull = parser.value(options.whenFull);
    if (whenFull != QLatin1String("hold") && whenFull != QLatin1String("drop-oldest")) {
        return QStringLiteral("--when-full %1: the choices are hold and drop-oldest.").arg(whenFull);
    }
    run.DropOldestWhenFull = whenFull == QLatin1String("drop-oldest");
    // The faults come last, and their result, empty or an error, becomes the result of the whole
    // check.
    return ReadFaults(parser, options, run.Faults);
}

}  // namespace

TParsedCommandLine ParseCommandLine(const QStringList &arguments)
{
    // The outcome starts as Run, so only the branches that end otherwise set it.
    TParsedCommandLine parsed;
    const TOptions options;
    QCommandLineParser parser;
    // "-port 0" is --port too, as Qt's own options are written with one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Receives the lines of the split-forwarding plug-in on TCP, acknowledges each with \"200 Ok\" "
                       "and shows it at the top of a list; without a window, every row goes to standard output."));
    options.AddTo(parser);
    // parse() only reports a failure, where process() would print and exit by itself; the caller
    // keeps control of output and exit status. Unknown options and missing values end here, even
    // beside --help.
    if (!parser.parse(arguments)) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Error;
        parsed.Text = Failed(parser.errorText());
        return parsed;
    }
    // Help and version are settled before the values are checked, so "--help --port x" still
    // prints the help. Help wins when both are given.
    if (parser.isSet(options.help)) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Help;
        parsed.Text = parser.helpText().trimmed();
        // The usage names the program as a user calls it, not by its path.
        const QString usedAs = QStringLiteral("Usage: ") + QCoreApplication::arguments().value(0);
        // The space after the name makes sure the whole name matched. If the usage line starts
        // differently, the text stays as Qt wrote it.
        if (parsed.Text.startsWith(usedAs + u' ')) {
            parsed.Text.replace(0, usedAs.size(), QStringLiteral("Usage: ") + kProgram);
        }
        return parsed;
    }
    if (parser.isSet(options.version)) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Version;
        // QStringLiteral needs a literal, so VINTREL_VERSION must be defined as a quoted string.
        parsed.Text = kProgram + QStringLiteral(" ") + QStringLiteral(VINTREL_VERSION);
        return parsed;
    }
    // The tool takes options only: a bare "50499" is refused rather than read as a port.
    if (!parser.positionalArguments().isEmpty()) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Error;
        parsed.Text = Failed(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
        return parsed;
    }
    // ReadValues fills the options as it goes, so after an error they may be half set: "--port 80
    // --format xml" leaves the port at 80. Only the Run outcome makes them valid.
    const QString error = ReadValues(parser, options, parsed.Options);
    if (!error.isEmpty()) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Error;
        parsed.Text = Failed(error);
    }
    return parsed;
}

QString UsageHint()
{
    return QStringLiteral("Try '%1 --help' for the options.").arg(kProgram);
}

// Both spellings count because ParseCommandLine accepts long options with one dash too; the two
// have to agree, or the platform chosen early would not match the options read later. Only a whole
// argument matches, and the scan starts after the program's name.
bool NoWindowAsked(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0 || std::strcmp(argv[i], "-no-window") == 0) {
            return true;
        }
    }
    return false;
}
