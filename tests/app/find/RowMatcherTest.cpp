// Which rows show a text and where: what the list shows is matched, with or
// without case, in the row's text and, with details, in its gutter.

#include <vintrel_find/RowMatcher.h>
#include <vintrel_list/RowDetails.h>
#include <vintrel_list/RowStore.h>
#include <vintrel_shown/ShownText.h>

#include <QDateTime>
#include <QTest>

#include <array>
#include <ctime>
#include <random>

namespace {

// Ranges as "from-to", blank-separated.
QString RangesText(const std::vector<TTextRange> &ranges)
{
    // The texts compare in one string, so a row without a match gives "", which is what the tables
    // write for nothing found.
    QStringList texts;
    for (const TTextRange &range : ranges) {
        texts << QStringLiteral("%1-%2").arg(range.From).arg(range.To);
    }
    return texts.join(u' ');
}

// 12:34:56.789 local time on a day without a change of clocks.
std::int64_t ArrivedAtNoon()
{
    // QDateTime counts milliseconds and the row details count microseconds, hence the factor. The
    // 321 microseconds on top must not show: the gutter still reads 12:34:56.789. Built from local
    // time, it reads so in whatever zone the test runs.
    return QDateTime(QDate(2024, 5, 6), QTime(12, 34, 56, 789)).toMSecsSinceEpoch() * 1000 + 321;
}

// Text as plain text shows it, one character for one.
QString ShownText(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        // Each UTF-16 unit is judged by itself. A dropped one adds nothing, so what follows it
        // moves one place to the left, and ranges found in the result count places as shown, not
        // as received.
        switch (ShownAs(c.unicode())) {
        case TShown::Picture:
            shown += QChar(char16_t(PlainTextPicture(c.unicode())));
            break;
        case TShown::Replacement:
            shown += QChar(char16_t(kReplacementCharacter));
            break;
        case TShown::Dropped:
            break;
        case TShown::Itself:
            shown += c;
            break;
        }
    }
    return shown;
}

// Where QString finds the needle in the row, left to right and without
// overlaps, as "from-to", blank-separated.
QString IndexOfRanges(const QString &row, const QString &needle, bool matchCase)
{
    QString expected;
    // The search goes on behind the last match, not one place after its start: "aa" in "aaaaa"
    // gives 0-2 and 2-4, and from 4 on there is no room for another. The needle must not be empty,
    // as it would be found at the same place for ever.
    for (qsizetype at = 0; (at = row.indexOf(needle, at, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)) >= 0;
         at += needle.size()) {
        // The first marker takes the blank between ranges, empty before the first one, so that the
        // result compares equal to what RangesText makes of the same ranges.
        expected += QStringLiteral("%1%2-%3").arg(expected.isEmpty() ? "" : " ").arg(at).arg(at + needle.size());
    }
    return expected;
}

// Sets the time zone of the whole process for as long as the object lives. As a local object it
// also ends its zone when a failed QCOMPARE leaves the test early, so the next row of the table
// does not start in the wrong zone.
class TZone {
public:
    // The old value is read in the initializer, before the body overwrites it.
    explicit TZone(const QByteArray &zone) : before_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps what it worked out from TZ; without this call its local times could
        // go on in the zone set before.
        tzset();
    }
    ~TZone()
    {
        qputenv("TZ", before_);
        tzset();
    }
    // A copy would write TZ a second time when it goes, perhaps in the middle of another object's
    // zone.
    TZone(const TZone &) = delete;
    TZone &operator=(const TZone &) = delete;

private:
    QByteArray before_;
};

}  // namespace

// Checks TRowMatcher in three ways: against ranges written out in a table, against QString's own
// search over generated and very long rows, and against RowDetailsGutter for the gutter. Qt Test
// runs each slot once for each row that the slot of the same name ending in _data adds.
class TRowMatcherTest : public QObject {
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void agreesWithShownText_data();
    void agreesWithShownText();
    void longNeedleAgreesWithIndexOf_data();
    void longNeedleAgreesWithIndexOf();
    void gutterAsTheListShowsIt_data();
    void gutterAsTheListShowsIt();
};

void TRowMatcherTest::matches_data()
{
    // The bytes go to the store as they are, so a row may hold invalid UTF-8. The expected ranges
    // count characters as shown, not these bytes.
    QTest::addColumn<QByteArray>("row");  // UTF-8, as received
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("details");
    QTest::addColumn<uint>("connection");  // 0: the row has no details
    QTest::addColumn<QString>("inText");
    QTest::addColumn<QString>("inGutter");
    // "" for a text; "pattern", or "invalid at N" for one that does not
    // compile, with where it fails.
    QTest::addColumn<QString>("kind");

    // The gutter of these rows is "12:34:56.789  #N".
    QTest::newRow("case matches") << QByteArray("Hello World") << "World" << true << false << 0u << "6-11"
                                  << ""
                                  << "";
    QTest::newRow("case differs") << QByteArray("Hello World") << "world" << true << false << 0u << ""
                                  << ""
                                  << "";
    QTest::newRow("case ignored") << QByteArray("Hello World") << "wORLD" << false << false << 0u << "6-11"
                                  << ""
                                  << "";
    // The literal is in two parts because a hex escape takes in every hex digit after it, and the
    // e would become part of \x9F. The two-byte characters count as one place each: G is 0, the e
    // is 4, the blank 5, and World is 6-11.
    QTest::newRow("case ignored, wide row") << QByteArray(
                                                   "Gr\xC3\xBC\xC3\x9F"
                                                   "e World")
                                            << "WORLD" << false << false << 0u << "6-11"
                                            << ""
                                            << "";
    QTest::newRow("non-ASCII needle, narrow row") << QByteArray("Grusse") << "\u00FC" << true << false << 0u << ""
                                                  << ""
                                                  << "";
    // The row holds U+FFFD where the needle has a letter. The replacement character stands for
    // itself alone and must not match a letter outside ASCII.
    QTest::newRow("non-ASCII needle, narrow row, case ignored")
        << QByteArray("Gr\xEF\xBF\xBDsse") << "\u00DC" << false << false << 0u << ""
        << ""
        << "";
    QTest::newRow("non-ASCII needle, wide row") << QByteArray(
                                                       "Gr\xC3\xBC\xC3\x9F"
                                                       "e")
                                                << "\u00FC" << true << false << 0u << "2-3"
                                                << ""
                                                << "";
    QTest::newRow("non-ASCII needle, wide row, case ignored") << QByteArray(
                                                                     "Gr\xC3\xBC\xC3\x9F"
                                                                     "e")
                                                              << "\u00DC" << false << false << 0u << "2-3"
                                                              << ""
                                                              << "";
    // U+212A folds to a plain k, so ignoring case must reach beyond ASCII even for a row that is
    // all ASCII. Here the needle finds the ordinary K at 2.
    QTest::newRow("Kelvin sign, case ignored")
        << QByteArray("5 Kelvin") << "\u212Aelvin" << false << false << 0u << "2-8"
        << ""
        << "";
    QTest::newRow("Kelvin sign, case matters") << QByteArray("5 Kelvin") << "\u212Aelvin" << true << false << 0u << ""
                                               << ""
                                               << "";
    QTest::newRow("across U+FFFD") << QByteArray(
                                          "xa\xEF\xBF\xBD"
                                          "b")
                                   << "a\uFFFDb" << true << false << 0u << "1-4"
                                   << ""
                                   << "";
    // The byte \xFF is not valid UTF-8 and shows as one U+FFFD: x is 0, a is 1, the replacement 2
    // and b 3, which gives 1-4.
    QTest::newRow("across an invalid byte") << QByteArray(
                                                   "xa\xFF"
                                                   "b")
                                            << "A\uFFFDB" << false << false << 0u << "1-4"
                                            << ""
                                            << "";
    QTest::newRow("across U+FFFD, wide row") << QByteArray(
                                                    "\xC3\xBC"
                                                    "a\xEF\xBF\xBD"
                                                    "b")
                                             << "a\uFFFDb" << true << false << 0u << "1-4"
                                             << ""
                                             << "";
    // The three bytes are U+FDD0, which takes one place as shown, so the match is 0-2.
    QTest::newRow("noncharacter shown as U+FFFD")
        << QByteArray("a\xEF\xB7\x90") << "a\uFFFD" << true << false << 0u << "0-2"
        << ""
        << "";
    // The other way round: the needle goes through the same replacement as the row, so a
    // noncharacter in it finds U+FFFD.
    QTest::newRow("noncharacter needle") << QByteArray("a\xEF\xBF\xBD") << "a\uFDD0" << true << false << 0u << "0-2"
                                         << ""
                                         << "";
    QTest::newRow("C1 control shown as U+FFFD") << QByteArray(
                                                       "a\xC2\x9B"
                                                       "b")
                                                << "a\uFFFDb" << true << false << 0u << "0-3"
                                                << ""
                                                << "";
    QTest::newRow("raw ESC finds ESC") << QByteArray("x\x1B[0m") << "\x1B[" << true << false << 0u << "1-3"
                                       << ""
                                       << "";
    QTest::newRow("ESC picture finds ESC") << QByteArray("x\x1B[0m") << "\u241B[" << false << false << 0u << "1-3"
                                           << ""
                                           << "";
    // The row was received with the picture itself in it, not with an ESC. Both show alike, so a
    // raw ESC in the needle finds it too.
    QTest::newRow("raw ESC finds ESC picture")
        << QByteArray("x\xE2\x90\x9B[0m") << "\x1B[" << true << false << 0u << "1-3"
        << ""
        << "";
    QTest::newRow("DEL picture") << QByteArray("a\x7F") << "\u2421" << true << false << 0u << "1-2"
                                 << ""
                                 << "";
    // The bytes are U+2028, which shows as the picture U+2424. Its three bytes are one place, so
    // the match with the b behind it is 1-3.
    QTest::newRow("line separator picture") << QByteArray(
                                                   "a\xE2\x80\xA8"
                                                   "b")
                                            << "\u2424b" << true << false << 0u << "1-3"
                                            << ""
                                            << "";
    QTest::newRow("TAB is its picture") << QByteArray("a\tb") << "a\u2409b" << true << false << 0u << "0-3"
                                        << ""
                                        << "";
    QTest::newRow("a TAB in the needle, as a raw ESC") << QByteArray("a\tb") << "a\tb" << true << false << 0u << "0-3"
                                                       << ""
                                                       << "";
    // The length 3 is given because the text would otherwise end at the NUL. The NUL is dropped
    // from the needle as it is from a row, which leaves "ab", found at 0-2.
    QTest::newRow("NUL in the needle") << QByteArray("abc") << QString::fromUtf8("a\0b", 3) << true << false << 0u
                                       << "0-2"
                                       << ""
                                       << "";
    QTest::newRow("overlapping, left to right") << QByteArray("aaaaa") << "aa" << true << false << 0u << "0-2 2-4"
                                                << ""
                                                << "";
    QTest::newRow("overlapping, case ignored") << QByteArray("aAaa") << "AA" << false << false << 0u << "0-2 2-4"
                                               << ""
                                               << "";
    QTest::newRow("overlapping, wide row") << QByteArray("aaaa\xC3\xBC") << "aa" << true << false << 0u << "0-2 2-4"
                                           << ""
                                           << "";
    QTest::newRow("long row, at its end") << QByteArray(50, 'x') + "needle"
                                          << "needle" << true << false << 0u << "50-56"
                                          << ""
                                          << "";
    // Starts that nearly fit come first: at 19 and at 21 the row reads aba when case is ignored.
    // Only at 23 does abc follow, so a search that skips too far after a failure would miss it.
    QTest::newRow("long row, capitals") << QByteArray(20, 'a') + "bAbAbC"
                                        << "abc" << false << false << 0u << "23-26"
                                        << ""
                                        << "";
    QTest::newRow("long row, one character") << QByteArray(17, 'x') + "q" + QByteArray(17, 'x') + "Q"
                                             << "Q" << false << false << 0u << "17-18 35-36"
                                             << ""
                                             << "";
    // Three matches of 13 fill 39 of the 40 places; the one letter left over must not start a
    // fourth.
    QTest::newRow("long row, overlapping")
        << QByteArray(40, 'a') << "aaaaaaaaaaaaa" << true << false << 0u << "0-13 13-26 26-39"
        << ""
        << "";
    // The matches begin at 2 and 18, exactly sixteen apart, and the second ends with the row, so
    // one lost at the edge of a block or at the row's end shows up here.
    QTest::newRow("long row, first and last ends") << "xxab" + QByteArray(14, 'x') + "ab"
                                                   << "ab" << true << false << 0u << "2-4 18-20"
                                                   << ""
                                                   << "";
    QTest::newRow("no match") << QByteArray("abcabd") << "abx" << true << false << 0u << ""
                              << ""
                              << "";
    QTest::newRow("no match, case ignored") << QByteArray("abcabd") << "ABX" << false << false << 0u << ""
                                            << ""
                                            << "";
    QTest::newRow("needle longer than the row") << QByteArray("ab") << "abc" << false << false << 0u << ""
                                                << ""
                                                << "";
    // Details are on and the row has some, yet an empty needle matches neither text nor gutter,
    // rather than matching everywhere.
    QTest::newRow("empty needle") << QByteArray("abc") << "" << true << true << 3u << ""
                                  << ""
                                  << "";
    QTest::newRow("empty row") << QByteArray("") << "a" << true << false << 0u << ""
                               << ""
                               << "";
    // The time takes 12 places and two blanks follow, so the # is at 14 and the match is 14-16.
    QTest::newRow("connection in the gutter") << QByteArray("abc") << "#3" << true << true << 3u << ""
                                              << "14-16"
                                              << "";
    // The connection is matched as text, not as a number: "#3" is also found at the start of
    // "#30".
    QTest::newRow("connection 30 in the gutter") << QByteArray("abc") << "#3" << true << true << 30u << ""
                                                 << "14-16"
                                                 << "";
    QTest::newRow("another connection") << QByteArray("abc") << "#3" << true << true << 4u << ""
                                        << ""
                                        << "";
    QTest::newRow("time in the gutter") << QByteArray("abc") << "12:34" << true << true << 3u << ""
                                        << "0-5"
                                        << "";
    QTest::newRow("time in text and gutter") << QByteArray("at 12:34") << "12:34" << false << true << 3u << "3-8"
                                             << "0-5"
                                             << "";
    QTest::newRow("milliseconds and connection") << QByteArray("abc") << "6.789  #3" << true << true << 3u << ""
                                                 << "7-16"
                                                 << "";
    // The gutter ends in "#3" and the text begins with "abc", but they are searched one by one and
    // a match cannot run from one into the other.
    QTest::newRow("never across gutter and text") << QByteArray("abc") << "#3abc" << true << true << 3u << ""
                                                  << ""
                                                  << "";
    QTest::newRow("details off") << QByteArray("abc") << "#3" << true << false << 3u << ""
                                 << ""
                                 << "";
    // A row without details has no gutter at all, not one with connection 0 in it.
    QTest::newRow("row without details") << QByteArray("abc") << "#0" << true << true << 0u << ""
                                         << ""
                                         << "";
    QTest::newRow("letters never in the gutter") << QByteArray("abc") << "#3 a" << false << true << 3u << ""
                                                 << ""
                                                 << "";

    // Patterns: tried on the row as shown, only ever finding text.
    QTest::newRow("pattern") << QByteArray("ERROR #3 and #30") << "ERROR|#3\\b" << true << false << 0u << "0-5 6-8"
                             << ""
                             << "pattern";
    QTest::newRow("pattern, case ignored")
        << QByteArray("an Error, an eRRor") << "e\\w+r\\b" << false << false << 0u << "3-8 13-18"
        << ""
        << "pattern";
    QTest::newRow("pattern, case matters")
        << QByteArray("an Error, an error") << "e\\w+r\\b" << true << false << 0u << "13-18"
        << ""
        << "pattern";
    QTest::newRow("pattern, wide row") << QByteArray(
                                              "Gr\xC3\xBC\xC3\x9F"
                                              "e 42")
                                       << "\\d+$" << true << false << 0u << "6-8"
                                       << ""
                                       << "pattern";
    // The pattern names the picture and not the control character, because it is tried on the row
    // as shown: ESC at 1, [ at 2 and the digit at 3.
    QTest::newRow("pattern, control picture")
        << QByteArray("x\x1B[0m") << "\u241B\\[\\d" << true << false << 0u << "1-4"
        << ""
        << "pattern";
    // x* fits between the letters, but with nothing in it. Such empty matches are not reported,
    // and the row does not count as matching.
    QTest::newRow("pattern that only matches empty text") << QByteArray("abc") << "x*" << true << false << 0u << ""
                                                          << ""
                                                          << "pattern";
    // The $ stands for the end of the gutter, though the row's text comes after it on screen.
    QTest::newRow("pattern in the gutter") << QByteArray("abc") << "#\\d$" << true << true << 3u << ""
                                           << "14-16"
                                           << "pattern";
    // A try is cut short after so many steps; one that walks the longest
    // row word by word to its match is not.
    const QByteArray words = QByteArray("word ").repeated(3275) + "wofoo";
    // The row has 3275 words of five characters and five more, 16380 in all, and the match covers
    // the whole of it.
    QTest::newRow("pattern that walks the longest row")
        << words << "(\\w+ )+wofoo$" << true << false << 0u << QStringLiteral("0-%1").arg(words.size()) << ""
        << "pattern";
    // The missing parenthesis is only noticed at the end of the pattern, hence 3, its length.
    QTest::newRow("bad pattern") << QByteArray("a(b") << "a(b" << true << false << 0u << ""
                                 << ""
                                 << "invalid at 3";
    // An offset of 0 is a real place of failure. Whether a pattern is bad must be read from
    // PatternError, not from the offset.
    QTest::newRow("bad pattern, a lone quantifier") << QByteArray("*x") << "*x" << false << false << 0u << ""
                                                    << ""
                                                    << "invalid at 0";
}

void TRowMatcherTest::matches()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(bool, details);
    QFETCH(uint, connection);
    QFETCH(QString, inText);
    QFETCH(QString, inGutter);
    QFETCH(QString, kind);

    // Rows before and after, so that the row is read with its neighbours'
    // bytes around it.
    TRowStore store;
    // The neighbours hold what many of the needles look for, such as "#3", "12:34" and "World". A
    // search that ran over the ends of the row under test, stored number 1, would find something
    // there.
    store.Append(std::string_view("#3 12:34 World aaaa"));
    store.Append(std::string_view(row.constData(), std::size_t(row.size())));
    store.Append(std::string_view("#3 12:34 World aaaa \xC3\xBC"));
    if (connection != 0) {
        store.SetDetails(1, {ArrivedAtNoon(), connection});
    }

    const bool invalid = kind.startsWith(QStringLiteral("invalid at "));
    // A kind that is not empty, the invalid ones included, makes the needle a pattern; otherwise
    // it is plain text.
    const TRowMatcher matcher(TFindText{needle, matchCase, !kind.isEmpty()}, details);
    QCOMPARE(matcher.PatternError().isEmpty(), !invalid);
    if (invalid) {
        // "invalid at " is 11 characters long, and what remains is the offset.
        QCOMPARE(matcher.PatternErrorOffset(), kind.mid(11).toLongLong());
    }
    std::vector<TTextRange> text;
    // A bad pattern goes through the same searches as a good one: it must find nothing and count
    // as empty, not fail.
    matcher.TextMatches(store, 1, text);
    std::vector<TTextRange> gutter;
    matcher.DetailsMatches(store, 1, gutter);
    QCOMPARE(RangesText(text), inText);
    QCOMPARE(RangesText(gutter), inGutter);
    // Matches has to agree with the two searches: true when either the text or the gutter has a
    // range.
    QCOMPARE(matcher.Matches(store, 1), !inText.isEmpty() || !inGutter.isEmpty());
    QCOMPARE(matcher.Empty(), needle.isEmpty() || invalid);
}

void TRowMatcherTest::agreesWithShownText_data()
{
    QTest::addColumn<bool>("matchCase");
    QTest::newRow("case matters") << true;
    QTest::newRow("case ignored") << false;
}

void TRowMatcherTest::agreesWithShownText()
{
    QFETCH(bool, matchCase);

    // Rows of every length up to a few blocks of sixteen from a few
    // characters, both cases, controls and U+FFFD among them, some wide.
    const std::array<const char *, 10> pieces{
        "a", "A", "b", "B", "\x1B", "\t", "\x7F", "\xEF\xBF\xBD", "\xC3\xA4", "\xE2\x90\x9B"};
    // The fixed seed gives the same rows and needles on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto text = [&](std::size_t length, std::size_t kinds) {
        QByteArray utf8;
        for (std::size_t i = 0; i < length; ++i) {
            // Length counts characters, not bytes, as some pieces are several bytes long. Kinds
            // takes the pieces from the front: 4 gives letters only, 8 adds ESC, TAB, DEL and
            // U+FFFD, and 10 adds the two that are otherwise outside ASCII.
            utf8 += pieces[random() % kinds];
        }
        return utf8;
    };
    TRowStore store;
    // Length 0 is among them, so empty rows are searched as well. The longest, 69, is four blocks
    // of sixteen and five more.
    for (std::size_t length = 0; length < 70; ++length) {
        for (int i = 0; i < 20; ++i) {
            const QByteArray row = text(length, i % 2 == 0 ? 8 : pieces.size());
            store.Append(std::string_view(row.constData(), std::size_t(row.size())));
        }
    }
    for (int n = 0; n < 200; ++n) {
        // Needles are at most four characters long, and two of three use only a, A, b and B, so
        // that many are really found and the comparison is not just of nothing with nothing.
        const QByteArray utf8 = text(1 + random() % 4, n % 3 == 0 ? pieces.size() : 4);
        const QString needle = QString::fromUtf8(utf8);
        const QString shownNeedle = ShownText(needle);
        // The matcher gets the needle as typed and must turn it into its shown form by itself;
        // only QString's search is given the shown one.
        const TRowMatcher matcher(needle, matchCase, false);
        for (std::size_t stored = 0; stored < store.Count(); ++stored) {
            const QString expected = IndexOfRanges(ShownText(store.Row(stored)), shownNeedle, matchCase);
            std::vector<TTextRange> found;
            matcher.TextMatches(store, stored, found);
            QCOMPARE(RangesText(found), expected);
            QCOMPARE(matcher.Matches(store, stored), !expected.isEmpty());
        }
    }
}

// A needle that nearly matches at every place of a long row: a run of one
// letter with another in its middle. Found where QString finds it, in rows
// that show it and rows that do not, narrow and wide, with and without case.
void TRowMatcherTest::longNeedleAgreesWithIndexOf_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("needle");

    const QByteArray run(4096, 'a');
    // The needle has 8193 characters. On a row of one letter it fits at each place up to its
    // middle, so a plain comparison from every start would take millions of steps.
    const QString needle = QString::fromLatin1(run + 'b' + run);
    const QByteArray letters(16384, 'a');
    QByteArray showing = letters;
    // With the b at 9000 the needle fits only from 4904, which is 9000 less 4096, to 13097.
    showing[9000] = 'b';
    QByteArray capitals = showing;
    // Every third letter becomes a capital. 9000 is a multiple of three, so the b does too, and
    // the needle is found only when case is ignored.
    for (int i = 0; i < capitals.size(); i += 3) {
        capitals[i] = capitals[i] == 'b' ? 'B' : 'A';
    }
    QTest::newRow("a row of one letter") << letters << needle;
    QTest::newRow("a row that shows it") << showing << needle;
    QTest::newRow("capitals in the row") << capitals << needle;
    QTest::newRow("capitals in the needle") << showing << needle.toUpper();
    // The character outside ASCII at the end makes the row a wide one without touching the places
    // where the needle could match.
    QTest::newRow("wide row of one letter") << letters + "Ã¼" << needle;
    QTest::newRow("wide row that shows it") << capitals + "Ã¼" << needle;
    QTest::newRow("needle as long as the row") << showing << QString::fromLatin1(showing);
}

void TRowMatcherTest::longNeedleAgreesWithIndexOf()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, needle);

    TRowStore store;
    store.Append(std::string_view(row.constData(), std::size_t(row.size())));
    for (const bool matchCase : {true, false}) {
        // The row is not passed through ShownText here, so the table may only hold characters that
        // show as themselves.
        const QString expected = IndexOfRanges(QString::fromUtf8(row), needle, matchCase);
        std::vector<TTextRange> found;
        const TRowMatcher matcher(needle, matchCase, false);
        matcher.TextMatches(store, 0, found);
        QCOMPARE(RangesText(found), expected);
        QCOMPARE(matcher.Matches(store, 0), !expected.isEmpty());
    }
}

void TRowMatcherTest::gutterAsTheListShowsIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("epoch");  // the gutter of the first moment of 1970
    // Zero is the first moment in UTC, so the expected time is the zone's offset on that day: an
    // hour ahead for Berlin, three and a half hours behind for St. John's, which is still the
    // evening before.
    QTest::newRow("UTC") << QByteArray("UTC") << "00:00:00.000  #1";
    QTest::newRow("summer time") << QByteArray("Europe/Berlin") << "01:00:00.000  #1";
    QTest::newRow("half-hour offset") << QByteArray("America/St_Johns") << "20:30:00.000  #1";
}

void TRowMatcherTest::gutterAsTheListShowsIt()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, epoch);
    // Must come before the first gutter or local date is made, and stay until the end of the test,
    // since the times below are all local.
    const TZone local(zone);
    QCOMPARE(RowDetailsGutter({0, 1}), epoch);

    // An arrival every hour or so for a year, across the changes of clocks,
    // and runs of them a millisecond or less from the last.
    TRowStore store;
    const std::int64_t first = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toMSecsSinceEpoch() * 1000;
    std::int64_t arrived = first;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        // Every fourth step is a little over an hour; the others are one microsecond short of a
        // millisecond or one over, so the shown milliseconds sometimes stay and sometimes move on.
        // The long step does not fit 32 bits.
        arrived += i % 4 == 0 ? std::int64_t(3'700'123'457) : std::int64_t(i % 3 == 0 ? 999 : 1001);
        store.Append(std::string_view("row"));
        // Every seventh row has the largest 32-bit number, the widest connection there can be. The
        // others run from 1 to 500 and are never 0.
        store.SetDetails(i, {arrived, i % 7 == 0 ? 4294967295u : i % 500 + 1});
    }
    // One matcher for all, as a scan has, so that its clock goes from row to
    // row; the needle is a space so that every gutter has matches.
    const TRowMatcher spaces(QStringLiteral(" "), true, true);
    for (std::size_t i = 0; i < store.Count(); ++i) {
        const QString gutter = RowDetailsGutter(store.Details(i));
        std::vector<TTextRange> found;
        // The whole gutter, as RowDetailsGutter writes it, is the needle, so one range over its
        // full length proves that both agree in each character. This matcher is new for each row
        // and has no earlier time to go on from.
        TRowMatcher(gutter, true, true).DetailsMatches(store, i, found);
        QCOMPARE(RangesText(found), QStringLiteral("0-%1").arg(gutter.size()));
        // Ranges are added to what the vector holds, so it is emptied before the next search.
        found.clear();
        spaces.DetailsMatches(store, i, found);
        // The two blanks between time and connection, right after the 12 places of the time, are
        // found one by one.
        QCOMPARE(RangesText(found), QStringLiteral("12-13 13-14"));
        // Nothing after the connection.
        TRowMatcher(gutter + u'0', true, true).DetailsMatches(store, i, found);
        // The vector was not emptied before this search: the two blanks must still be there and
        // nothing added, as a gutter ending in "#3" does not show "#30".
        QCOMPARE(found.size(), std::size_t(2));
    }
}

// No window is needed here, so the test runs without a display.
QTEST_GUILESS_MAIN(TRowMatcherTest)
#include "RowMatcherTest.moc"
