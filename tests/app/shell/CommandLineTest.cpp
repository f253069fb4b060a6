// The command line through the parser alone: a table of option lines, good
// and bad, and what each comes to; and the lines standard output's writer
// makes of rows and events with details and as JSON Lines.

#include "CommandLine.h"
#include "OutputEntry.h"

#include <vintrel_receiver/Context.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

using TOutcome = TParsedCommandLine::TOutcome;

// A type has to be known to Qt's metatype system before it can be the type of a test table's
// column, as TOutputFormat is in parses_data().
Q_DECLARE_METATYPE(TOutcome)
Q_DECLARE_METATYPE(TOutputFormat)

class TCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it runs the one ending in _data first, then calls its partner
    // once for each row added. Renaming one without the other breaks the pair.
    void parses_data();
    void parses();
    void faults_data();
    void faults();
    void whenFull_data();
    void whenFull();
    void refuses_data();
    void refuses();
    void helpAndVersion();
    void linesWithDetails();
    void jsonLines();
};

namespace {

// Splits at each single space, so "--port 6000" becomes VintrelTest, --port, 6000. There is no
// quoting: a value with a space in it can't be written in these tables, and two spaces in a row
// would pass an empty argument.
QStringList Arguments(const QString &line)
{
    // The program's name comes first, as in argv, and the options follow it.
    QStringList arguments{QStringLiteral("VintrelTest")};
    // Splitting an empty string gives a list with one empty string, not an empty list. Without
    // this check the rows with no options would pass an empty argument.
    if (!line.isEmpty()) {
        arguments += line.split(u' ');
    }
    return arguments;
}

}  // namespace

// The values streamed into a row must follow the columns in number, order and exact type, which is
// why the last two are written as -1LL and not -1. A new column needs a value in each row here and
// a check in parses().
void TCommandLineTest::parses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("bind");
    QTest::addColumn<bool>("noWindow");
    QTest::addColumn<TOutputFormat>("format");
    QTest::addColumn<bool>("events");
    QTest::addColumn<qlonglong>("exitAfterLines");  // -1: none
    QTest::addColumn<qlonglong>("exitWhenIdleMs");  // -1: none

    // Stands for no --bind at all: the parser is then expected to leave the list of addresses
    // empty instead of filling in a default.
    const QStringList every;
    QTest::newRow("none: as always") << "" << 50499 << every << false << TOutputFormat::Text << false << -1LL << -1LL;
    QTest::newRow("a port") << "--port 6000" << 6000 << every << false << TOutputFormat::Text << false << -1LL << -1LL;
    // Port 0 is a real choice and not the same as no port: parses() also expects PortGiven to be
    // true here, while the empty line gives 50499 with PortGiven false.
    QTest::newRow("a free port") << "--port 0" << 0 << every << false << TOutputFormat::Text << false << -1LL << -1LL;
    QTest::newRow("the highest port") << "--port=65535" << 65535 << every << false << TOutputFormat::Text << false
                                      << -1LL << -1LL;
    QTest::newRow("one dash") << "-port 7000" << 7000 << every << false << TOutputFormat::Text << false << -1LL << -1LL;
    // Addresses come back in their normal form, so 0:0::1 is expected as ::1, and in the order
    // they were given.
    QTest::newRow("two addresses, as the system writes them")
        << "--bind 127.0.0.1 --bind 0:0::1" << 50499 << QStringList{"127.0.0.1", "::1"} << false << TOutputFormat::Text
        << false << -1LL << -1LL;
    QTest::newRow("no window, details") << "--no-window --format details" << 50499 << every << true
                                        << TOutputFormat::Details << false << -1LL << -1LL;
    // The option takes seconds and may have a fraction, while the result is kept in milliseconds:
    // 2.5 becomes 2500.
    QTest::newRow("a plug-in's test")
        << "--port 0 --no-window --format jsonl --events --exit-after-lines 3 --exit-when-idle 2.5" << 0 << every
        << true << TOutputFormat::JsonLines << true << 3LL << 2500LL;
    QTest::newRow("text named") << "--format text" << 50499 << every << false << TOutputFormat::Text << false << -1LL
                                << -1LL;
    // Zero is a value of its own here. It must arrive as a set option of 0 ms, which the table
    // tells apart from the -1 of an option not given.
    QTest::newRow("idle at once") << "--exit-when-idle 0" << 50499 << every << false << TOutputFormat::Text << false
                                  << -1LL << 0LL;
}

// Checks each accepted line against its whole row, so an option that disturbs another one's
// default shows up too.
void TCommandLineTest::parses()
{
    QFETCH(QString, line);
    const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
    // A failed check leaves the test here, before options that mean nothing are compared, and
    // prints the parser's own message.
    QVERIFY2(parsed.Outcome == TOutcome::Run, qPrintable(parsed.Text));
    const TRunOptions &options = parsed.Options;
    // QTEST looks the expected value up by column name and needs the very type the column was
    // declared with, hence the cast to int and the qlonglong casts below.
    QTEST(int(options.Port), "port");
    QStringList bind;
    for (const std::string &address : options.Bind) {
        bind << QString::fromStdString(address);
    }
    QTEST(bind, "bind");
    QTEST(options.NoWindow, "noWindow");
    QTEST(options.Format, "format");
    QTEST(options.Events, "events");
    // The optionals are flattened to one number for the table, -1 for an empty one. That works
    // because the parser refuses negative values for both options, as refuses_data() shows.
    QTEST(options.ExitAfterLines ? qlonglong(*options.ExitAfterLines) : -1LL, "exitAfterLines");
    QTEST(options.ExitWhenIdle ? qlonglong(options.ExitWhenIdle->count()) : -1LL, "exitWhenIdleMs");
    // The expected value is read off the line itself, so a row added with the word port anywhere
    // in its line must really give --port.
    QCOMPARE(options.PortGiven, line.contains(QStringLiteral("port")));
    // Rows with fault options belong in faults_data(); one added to this table would fail here.
    QVERIFY(!options.Faults.AnyOn());
}

// For the two line counts 0 means not given. No row can confuse the two, since refuses_data() has
// an explicit 0 turned away.
void TCommandLineTest::faults_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("jitterMs");
    // The switches on, of "hold", "stop", "fragment" and "refuse".
    QTest::addColumn<QStringList>("on");
    QTest::addColumn<qulonglong>("closeAfter");
    QTest::addColumn<qulonglong>("resetAfter");

    const QStringList none;
    QTest::newRow("a delay") << "--reply-delay 300" << 300 << 0 << none << 0ULL << 0ULL;
    QTest::newRow("a delay with a jitter") << "--reply-delay=500:100" << 500 << 100 << none << 0ULL << 0ULL;
    // The upper limit itself is accepted for both parts, and the jitter may be as large as the
    // delay. The other side of the limit, 600001, is in refuses_data().
    QTest::newRow("the longest delay, a jitter as long")
        << "--reply-delay 600000:600000" << 600000 << 600000 << none << 0ULL << 0ULL;
    // As the window's box: no delay is the fault off, and a jitter without
    // one is none.
    QTest::newRow("no delay") << "--reply-delay 0:50" << 0 << 0 << none << 0ULL << 0ULL;
    QTest::newRow("held") << "--hold-replies" << 0 << 0 << QStringList{"hold"} << 0ULL << 0ULL;
    QTest::newRow("reading stopped") << "--stop-reading" << 0 << 0 << QStringList{"stop"} << 0ULL << 0ULL;
    QTest::newRow("byte by byte") << "--fragment-replies" << 0 << 0 << QStringList{"fragment"} << 0ULL << 0ULL;
    QTest::newRow("refused") << "--refuse-clients" << 0 << 0 << QStringList{"refuse"} << 0ULL << 0ULL;
    QTest::newRow("closed after lines") << "--close-after-lines 2" << 0 << 0 << none << 2ULL << 0ULL;
    // The highest count accepted; 1000000001 is refused in refuses_data().
    QTest::newRow("reset after the most lines")
        << "--reset-after-lines 1000000000" << 0 << 0 << none << 0ULL << 1000000000ULL;
    // The line names --hold-replies twice on purpose: repeating a plain switch does no harm, while
    // repeating an option that takes a value, such as --reply-delay, is an error. The two literals
    // join into one line, so the space ending the first one is needed.
    QTest::newRow("every one, with a plug-in's test's options")
        << "--port 0 --no-window --reply-delay 20:5 --hold-replies --stop-reading --fragment-replies "
           "--refuse-clients --close-after-lines 3 --reset-after-lines 4 --hold-replies"
        << 20 << 5 << QStringList{"hold", "stop", "fragment", "refuse"} << 3ULL << 4ULL;
}

// The four switches are compared one by one with the words in the row's list, so a switch that
// turns on another one is caught as well as one that does nothing.
void TCommandLineTest::faults()
{
    QFETCH(QString, line);
    QFETCH(QStringList, on);
    const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
    QVERIFY2(parsed.Outcome == TOutcome::Run, qPrintable(parsed.Text));
    const TFaultOptions &faults = parsed.Options.Faults;
    QTEST(int(faults.ReplyDelay.count()), "delayMs");
    QTEST(int(faults.ReplyJitter.count()), "jitterMs");
    QCOMPARE(faults.HoldReplies, on.contains(QStringLiteral("hold")));
    QCOMPARE(faults.StopReading, on.contains(QStringLiteral("stop")));
    QCOMPARE(faults.FragmentReplies, on.contains(QStringLiteral("fragment")));
    QCOMPARE(faults.RefuseClients, on.contains(QStringLiteral("refuse")));
    QTEST(qulonglong(faults.CloseAfterLines), "closeAfter");
    QTEST(qulonglong(faults.ResetAfterLines), "resetAfter");
    // Each row but "no delay" turns some fault on, and that row is known by how its line begins.
    // Another row that leaves all faults off would have to begin the same way.
    QCOMPARE(faults.AnyOn(), !line.startsWith(QStringLiteral("--reply-delay 0")));
}

void TCommandLineTest::whenFull_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("dropOldest");

    // Without the option nothing is dropped, the same result as an explicit hold.
    QTest::newRow("not given: held") << "" << false;
    QTest::newRow("held") << "--when-full hold" << false;
    QTest::newRow("the oldest rows dropped") << "--when-full drop-oldest" << true;
    QTest::newRow("with an equals sign") << "--when-full=drop-oldest" << true;
}

void TCommandLineTest::whenFull()
{
    QFETCH(QString, line);
    const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
    QVERIFY2(parsed.Outcome == TOutcome::Run, qPrintable(parsed.Text));
    QTEST(parsed.Options.DropOldestWhenFull, "dropOldest");
}

// The messages are compared whole, so a change of wording in the parser must be made here too.
// They repeat the value as it was typed, not as it was understood.
void TCommandLineTest::refuses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    // 70000 doesn't fit in 16 bits: cut down to them it would become 4464, a valid port, so the
    // range has to be checked on the wider number.
    QTest::newRow("port too high") << "--port 70000"
                                   << "VintrelTest: --port 70000: a port is a number from 1 to 65535, or 0 for a "
                                      "free one.";
    QTest::newRow("port not a number") << "--port http"
                                       << "VintrelTest: --port http: a port is a number from 1 to "
                                          "65535, or 0 for a free one.";
    // The word after --port is taken as its value even though it starts with a dash. The error is
    // therefore about the port's range and not about an unknown option.
    QTest::newRow("port negative") << "--port -1"
                                   << "VintrelTest: --port -1: a port is a number from 1 to 65535, "
                                      "or 0 for a free one.";
    QTest::newRow("port without a value") << "--port"
                                          << "VintrelTest: Missing value after '--port'.";
    QTest::newRow("port twice") << "--port 1 --port 2"
                                << "VintrelTest: --port is given more than once.";
    QTest::newRow("a format unknown") << "--format xml"
                                      << "VintrelTest: --format xml: the formats are text, details and jsonl.";
    QTest::newRow("two formats") << "--format text --format jsonl"
                                 << "VintrelTest: --format is given more than once.";
    QTest::newRow("a name, not an address")
        << "--bind nowhere"
        << "VintrelTest: --bind nowhere: not an IPv4 or IPv6 address (such as 127.0.0.1 or ::1).";
    QTest::newRow("an address with a port")
        << "--bind 127.0.0.1:80"
        << "VintrelTest: --bind 127.0.0.1:80: not an IPv4 or IPv6 address (such as 127.0.0.1 or ::1).";
    // Repeats are found by the address meant, not by its spelling: ::1 and 0::1 are the same one.
    // The message still shows the second as typed.
    QTest::newRow("one address twice") << "--bind ::1 --bind 0::1"
                                       << "VintrelTest: --bind 0::1 is given more than "
                                          "once.";
    QTest::newRow("no lines") << "--exit-after-lines 0"
                              << "VintrelTest: --exit-after-lines 0: a number of lines, 1 "
                                 "or more.";
    QTest::newRow("lines not a number") << "--exit-after-lines many"
                                        << "VintrelTest: --exit-after-lines many: a "
                                           "number of lines, 1 or more.";
    QTest::newRow("idle negative") << "--exit-when-idle -1"
                                   << "VintrelTest: --exit-when-idle -1: a number of "
                                      "seconds, 0 or more.";
    // Qt reads "nan" as a valid double, and NaN is not less than 0, so neither a failed conversion
    // nor a plain test for negative numbers would turn it away.
    QTest::newRow("idle not a number") << "--exit-when-idle nan"
                                       << "VintrelTest: --exit-when-idle nan: a number of "
                                          "seconds, 0 or more.";
    // The end shared by the messages of the --reply-delay rows below; each puts its own option and
    // value in front.
    const QString delay = QStringLiteral(": MS or MS:JITTER, each a number of milliseconds from 0 to 600000.");
    QTest::newRow("a delay too long") << "--reply-delay 600001"
                                      << "VintrelTest: --reply-delay 600001" + delay;
    QTest::newRow("a jitter too long") << "--reply-delay 10:600001"
                                       << "VintrelTest: --reply-delay 10:600001" + delay;
    QTest::newRow("a delay negative") << "--reply-delay -5"
                                      << "VintrelTest: --reply-delay -5" + delay;
    QTest::newRow("a delay with a unit") << "--reply-delay 300ms"
                                         << "VintrelTest: --reply-delay 300ms" + delay;
    // Delays are whole milliseconds, so a fraction is refused here although --exit-when-idle takes
    // one.
    QTest::newRow("a delay in seconds") << "--reply-delay 0.5"
                                        << "VintrelTest: --reply-delay 0.5" + delay;
    QTest::newRow("a jitter without a delay") << "--reply-delay :50"
                                              << "VintrelTest: --reply-delay :50" + delay;
    QTest::newRow("a colon without a jitter") << "--reply-delay 300:"
                                              << "VintrelTest: --reply-delay 300:" + delay;
    QTest::newRow("two jitters") << "--reply-delay 1:2:3"
                                 << "VintrelTest: --reply-delay 1:2:3" + delay;
    QTest::newRow("a delay without a value") << "--reply-delay"
                                             << "VintrelTest: Missing value after '--reply-delay'.";
    QTest::newRow("two delays") << "--reply-delay 1 --reply-delay 2"
                                << "VintrelTest: --reply-delay is given more than once.";
    QTest::newRow("closed after no lines")
        << "--close-after-lines 0"
        << "VintrelTest: --close-after-lines 0: a number of lines from 1 to 1000000000.";
    QTest::newRow("reset after too many lines")
        << "--reset-after-lines 1000000001"
        << "VintrelTest: --reset-after-lines 1000000001: a number of lines from 1 to 1000000000.";
    // The number would be in range once read, but a leading plus sign is enough to refuse it.
    QTest::newRow("reset after lines not a number")
        << "--reset-after-lines +3"
        << "VintrelTest: --reset-after-lines +3: a number of lines from 1 to 1000000000.";
    QTest::newRow("closed after lines twice") << "--close-after-lines 1 --close-after-lines 2"
                                              << "VintrelTest: --close-after-lines is given more than once.";
    QTest::newRow("a value to a fault without one") << "--refuse-clients=yes"
                                                    << "VintrelTest: Unexpected value after '--refuse-clients'.";
    QTest::newRow("when full, something unknown")
        << "--when-full drop-newest"
        << "VintrelTest: --when-full drop-newest: the choices are hold and drop-oldest.";
    QTest::newRow("when full, twice") << "--when-full hold --when-full drop-oldest"
                                      << "VintrelTest: --when-full is given more than once.";
    QTest::newRow("when full, without a value") << "--when-full"
                                                << "VintrelTest: Missing value after '--when-full'.";
    // This message names the option without its dashes, while those for a missing or unexpected
    // value keep them.
    QTest::newRow("an unknown option") << "--verbose"
                                       << "VintrelTest: Unknown option 'verbose'.";
    QTest::newRow("a value to an option without one") << "--events=yes"
                                                      << "VintrelTest: Unexpected value after "
                                                         "'--events'.";
    // --events takes no value, so the word after it is a stray argument and not the option's
    // value.
    QTest::newRow("an argument") << "--events extra"
                                 << "VintrelTest: unexpected argument 'extra'.";
}

void TCommandLineTest::refuses()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
    QCOMPARE(parsed.Outcome, TOutcome::Error);
    QCOMPARE(parsed.Text, error);
}

void TCommandLineTest::helpAndVersion()
{
    // The last line shows that help wins over other valid options instead of starting a run.
    for (const QString &line : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--port 0 --help")}) {
        const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
        QCOMPARE(parsed.Outcome, TOutcome::Help);
        QVERIFY(parsed.Text.startsWith(QStringLiteral("Usage: ")));
        // Each option is looked for together with its value's name, so a changed placeholder fails
        // as well as an option left out. A new option has to be added here by hand.
        for (const char *option : {"--port <N>",
                                   "--bind <ADDRESS>",
                                   "--no-window",
                                   "--format <text|details|jsonl>",
                                   "--events",
                                   "--exit-after-lines <N>",
                                   "--exit-when-idle <S>",
                                   "--when-full <hold|drop-oldest>",
                                   "--reply-delay <MS[:JITTER]>",
                                   "--hold-replies",
                                   "--stop-reading",
                                   "--fragment-replies",
                                   "--refuse-clients",
                                   "--close-after-lines <N>",
                                   "--reset-after-lines <N>",
                                   "--version"}) {
            QVERIFY2(parsed.Text.contains(QLatin1String(option)), option);
        }
    }
    for (const QString &line : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        const TParsedCommandLine parsed = ParseCommandLine(Arguments(line));
        QCOMPARE(parsed.Outcome, TOutcome::Version);
        // Only the shape is checked, the name and three numbers, so a new version number doesn't
        // break the test.
        QVERIFY2(QRegularExpression(QStringLiteral("^VintrelTest \\d+\\.\\d+\\.\\d+$")).match(parsed.Text).hasMatch(),
                 qPrintable(parsed.Text));
    }
}

namespace {

// 2027-01-03 12:00:00.250 UTC, written in the test's time zone (TZ=UTC).
constexpr std::int64_t kNoonUs = 1798977600'250000;

// Runs packed entries through the writer for one format and returns all it appended. An entry that
// the format leaves out adds nothing, which is how linesWithDetails() sees that an opened
// connection isn't written.
std::string Line(TOutputFormat format, const std::vector<std::string> &entries)
{
    const TRowEcho::TRowFormat write = OutputLineFormat(format);
    std::string out;
    for (const std::string &entry : entries) {
        write(out, entry);
    }
    return out;
}

// Packs one entry as the writer expects it. Lines and Reason are filled in for all kinds, not only
// Closed, so the whole-line comparisons in jsonLines() would show them leaking into an open event
// or a row.
std::string Entry(TOutputEntryHeader::TKind kind, std::int64_t gapUs, std::string_view peer, std::string_view text)
{
    TOutputEntryHeader header;
    header.Kind = kind;
    header.Connection = 7;
    header.TimeUs = kNoonUs;
    header.GapUs = gapUs;
    header.Lines = 12;
    header.Reason = static_cast<std::uint8_t>(TIdCloseReason::LineTooLong);
    // The size comes from the peer passed in, so header and content agree; an empty peer gives 0,
    // which JSON Lines writes as null.
    header.PeerSize = static_cast<std::uint16_t>(peer.size());
    std::string entry;
    WriteOutputEntry(entry, header, peer, text);
    return entry;
}

}  // namespace

// Control characters become their visible symbols, U+2400 plus the code: tab (9) is U+2409 and
// 0x01 is U+2401. A tab in the text thus can't be mistaken for the tabs between the columns. The
// time is cut to milliseconds, .250.
void TCommandLineTest::linesWithDetails()
{
    // As the log writes a row; events are not written there.
    QCOMPARE(Line(TOutputFormat::Details,
                  {Entry(TOutputEntryHeader::Opened, -1, "", ""), Entry(TOutputEntryHeader::Row, -1, "", "a\tb\x01")}),
             std::string("2027-01-03 12:00:00.250\t#7\ta\u2409b\u2401\n"));
}

void TCommandLineTest::jsonLines()
{
    const std::string out = Line(TOutputFormat::JsonLines,
                                 {Entry(TOutputEntryHeader::Opened, -1, "[::1]:5000", ""),
                                  Entry(TOutputEntryHeader::Row, -1, "[::1]:5000", "first \"one\"\n"),
                                  Entry(TOutputEntryHeader::Row, 1'000'125, "[::1]:5000", ""),
                                  Entry(TOutputEntryHeader::Row, 5, "", "x"),
                                  Entry(TOutputEntryHeader::Closed, -1, "[::1]:5000", "")});
    const QList<QByteArray> lines = QByteArray::fromStdString(out).split('\n');
    // Five entries each end in a newline, so the split gives five lines and an empty last part.
    // The newline inside the first row's text must be escaped, or there would be a seventh part.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(lines.at(0),
             QByteArray(R"({"time": "2027-01-03T12:00:00.250000+00:00", "connection": 7, "peer": "[::1]:5000", )"
                        R"("event": "open"})"));
    // The gap is written in seconds: 1000125 microseconds become 1.000125. An empty row still has
    // its text key.
    QCOMPARE(lines.at(2),
             QByteArray(R"({"time": "2027-01-03T12:00:00.250000+00:00", "connection": 7, "peer": "[::1]:5000", )"
                        R"("gap": 1.000125, "text": ""})"));
    QCOMPARE(lines.at(4),
             QByteArray(R"({"time": "2027-01-03T12:00:00.250000+00:00", "connection": 7, "peer": "[::1]:5000", )"
                        R"("event": "close", "reason": "line-too-long", "lines": 12})"));
    // A line that isn't valid JSON gives an empty object, and the checks below then fail: a
    // missing key is undefined in Qt, which isNull() doesn't count as null.
    const auto object = [&lines](int at) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(at), &error);
        return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
    };
    QCOMPARE(object(1).value(QStringLiteral("text")).toString(), QStringLiteral("first \"one\"\n"));
    // A gap of -1 means there is none, and it must be written as an explicit null, not left out.
    QVERIFY(object(1).value(QStringLiteral("gap")).isNull());
    QVERIFY(object(3).value(QStringLiteral("peer")).isNull());
    // 5 microseconds are 0.000005 seconds. Comparing the parsed number leaves open how the digits
    // are written, such as with an exponent.
    QCOMPARE(object(3).value(QStringLiteral("gap")).toDouble(), 0.000005);
}

// Written out instead of using QTEST_MAIN because the time zone has to be set before the
// application object and the tests exist. A QCoreApplication is enough, so no display is needed.
int main(int argc, char *argv[])
{
    // The details format writes local time, so without this the expected 12:00:00.250 would hold
    // only on machines set to UTC.
    qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    TCommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CommandLineTest.moc"
