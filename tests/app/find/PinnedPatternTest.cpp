// Pinned patterns that take long on long rows: the window's thread never
// tries one while it draws, and once their answers are in, every row in
// sight carries the tint a plain match of the pins, one after the other,
// gives it. Answers for rows cleared, or for a pin removed, are dropped.

#include <vintrel_find/PinnedHighlights.h>
#include <vintrel_find/RowMatcher.h>
#include <vintrel_list/Memo.h>

#include <QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kLongRow = 16383;

// A long row of 'a' with last in its last place, or none.
std::string LongRow(char last = 'a')
{
    std::string row(kLongRow, 'a');
    row.back() = last;
    return row;
}

// Long rows of 'a', some with an 'x' or a 'y' in them, and short ones.
std::vector<std::string> MixedRows()
{
    std::string yInMiddle = LongRow();
    yInMiddle[kLongRow / 2] = 'y';
    return {LongRow(), LongRow('x'), "aax and ay", "b", yInMiddle, LongRow('y'), std::string(24, 'a') + 'x', "ERROR"};
}

void Insert(TMemo &memo, const std::vector<std::string> &rows)
{
    for (const std::string &row : rows) {
        memo.Lines().Insert(0, row);
    }
}

// The colour number each row's tint has, by stored row, as the pins, one
// after the other, find it: the first that matches. On a thread of its own,
// so that the window's thread tries no pattern, the reference's included.
std::vector<std::optional<std::size_t>> Reference(const TRowStore &store, const std::vector<TFindText> &pins)
{
    std::vector<std::optional<std::size_t>> tints(store.Count());
    std::thread scan([&] {
        for (std::size_t pin = pins.size(); pin-- > 0;) {
            const TRowMatcher matcher(pins[pin], false);
            for (std::size_t stored = 0; stored < store.Count(); ++stored) {
                if (matcher.Matches(store, stored)) {
                    tints[stored] = pin;
                }
            }
        }
    });
    scan.join();
    return tints;
}

TFindText Pattern(const char *pattern)
{
    return {QString::fromLatin1(pattern), false, true};
}

TFindText Text(const char *text)
{
    return {QString::fromLatin1(text), false, false};
}

}  // namespace

class TPinnedPatternTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowPinnedPatternsTintOffTheWindowsThread_data();
    void slowPinnedPatternsTintOffTheWindowsThread();
    void staleAnswersDropped_data();
    void staleAnswersDropped();

private:
    // The colour across the far right of the row in sight, past its text,
    // as the list draws it now.
    QColor RowColour(const QImage &image, int row) const;
    // Whether every row in sight carries the tint expected of it; a row
    // not yet answered may be untinted, never tinted otherwise.
    bool TintsAre(const std::vector<std::optional<std::size_t>> &expected, bool allowPending) const;

    std::unique_ptr<TMemo> memo_;
    std::unique_ptr<TPinnedHighlights> pins_;
};

void TPinnedPatternTest::init()
{
    memo_ = std::make_unique<TMemo>();
    pins_ = std::make_unique<TPinnedHighlights>(*memo_);
    memo_->resize(500, 400);
    memo_->show();
    QVERIFY(QTest::qWaitForWindowExposed(memo_.get()));
}

void TPinnedPatternTest::cleanup()
{
    pins_.reset();
    memo_.reset();
}

QColor TPinnedPatternTest::RowColour(const QImage &image, int row) const
{
    const int y = memo_->CharacterRect({row, 0}).center().y();
    return image.pixelColor(memo_->viewport()->width() - 3, y);
}

bool TPinnedPatternTest::TintsAre(const std::vector<std::optional<std::size_t>> &expected, bool allowPending) const
{
    const QImage image = memo_->viewport()->grab().toImage();
    const QColor base = memo_->palette().color(QPalette::Base);
    for (int row = 0; row < memo_->ShownRows().Count(); ++row) {
        const std::optional<std::size_t> tint = expected[memo_->ShownRows().StoredOf(row)];
        const QColor colour = RowColour(image, row);
        const bool right = tint ? colour == TPinnedHighlights::Colour(*tint, memo_->palette()) : colour == base;
        if (!right && !(allowPending && colour == base)) {
            return false;
        }
    }
    return true;
}

void TPinnedPatternTest::slowPinnedPatternsTintOffTheWindowsThread_data()
{
    QTest::addColumn<std::vector<TFindText>>("pins");

    // Backreferences: each comparison of one is as long as what it refers
    // to, which the limit on a try's steps does not count.
    QTest::newRow("backreference") << std::vector{Pattern("(a*)\\1*[xy]")};
    QTest::newRow("nested repeats") << std::vector{Pattern("(a+)+x")};
    QTest::newRow("alternatives that overlap") << std::vector{Pattern("(a|aa)+[xy]")};
    QTest::newRow("a repeated group of .*") << std::vector{Pattern("(.*a){20}[xy]")};
    // The first that matches gives its colour, a text behind a pattern
    // too, and a text before one.
    QTest::newRow("a text behind a pattern") << std::vector{Pattern("(a*)\\1*x"), Text("aax"), Text("error")};
    QTest::newRow("a text before patterns")
        << std::vector{Text("b"), Pattern("(a*)\\1*y"), Pattern("(a+)+[xy]"), Pattern("^a{24}")};
    QTest::newRow("six") << std::vector{
        Pattern("(a*)\\1*x"), Text("ay"), Pattern("(a|aa)+y"), Pattern("(.*a){20}b"), Text("ERROR"), Pattern("a$")};
}

void TPinnedPatternTest::slowPinnedPatternsTintOffTheWindowsThread()
{
    QFETCH(std::vector<TFindText>, pins);
    Insert(*memo_, MixedRows());
    QTRY_VERIFY(!memo_->RowsPending());
    const std::vector<std::optional<std::size_t>> expected = Reference(memo_->Lines().Store(), pins);
    const std::uint64_t tries = TRowMatcher::PatternTriesOnThisThread();

    for (const TFindText &pin : pins) {
        QVERIFY(pins_->Pin(pin));
    }
    // Drawn at once, before any answer: no row shows a tint it does not
    // keep.
    QVERIFY(TintsAre(expected, true));
    QTRY_VERIFY_WITH_TIMEOUT(TintsAre(expected, false), 60'000);
    // Drawn again, from what is known.
    memo_->viewport()->repaint();
    QVERIFY(TintsAre(expected, false));
    QCOMPARE(TRowMatcher::PatternTriesOnThisThread(), tries);
}

void TPinnedPatternTest::staleAnswersDropped_data()
{
    QTest::addColumn<bool>("clear");

    QTest::newRow("rows cleared") << true;
    QTest::newRow("pin removed, another pinned") << false;
}

// While the thread is still on the rows in sight, the list is cleared and
// other rows come under the same stored numbers, or the pin is replaced by
// one that matches fewer rows: the old answers would tint rows the new ones
// leave untinted.
void TPinnedPatternTest::staleAnswersDropped()
{
    QFETCH(bool, clear);
    constexpr int kRows = 24;
    std::vector<std::string> rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(LongRow(i % 2 == 0 ? 'x' : 'y'));
    }
    Insert(*memo_, rows);
    QTRY_VERIFY(!memo_->RowsPending());
    const std::uint64_t tries = TRowMatcher::PatternTriesOnThisThread();
    QVERIFY(pins_->Pin(Pattern("(a*)\\1*[xy]")));
    memo_->viewport()->repaint();

    TFindText now = Pattern("(a*)\\1*[xy]");
    if (clear) {
        memo_->Lines().Clear();
        for (int i = 0; i < kRows; ++i) {
            rows[i] = LongRow(i % 2 == 0 ? 'x' : 'a');
        }
        Insert(*memo_, rows);
        QTRY_VERIFY(!memo_->RowsPending());
    } else {
        pins_->RemoveAll();
        now = Pattern("(a*)\\1*x");
        QVERIFY(pins_->Pin(now));
    }
    const std::vector<std::optional<std::size_t>> expected = Reference(memo_->Lines().Store(), {now});
    QCOMPARE(std::count(expected.begin(), expected.end(), std::optional<std::size_t>(0)), kRows / 2);
    QTRY_VERIFY_WITH_TIMEOUT(TintsAre(expected, false), 60'000);
    // Whatever the thread was on at the change has long been answered.
    QTest::qWait(200);
    QVERIFY(TintsAre(expected, false));
    QCOMPARE(TRowMatcher::PatternTriesOnThisThread(), tries);
}

QTEST_MAIN(TPinnedPatternTest)

#include "PinnedPatternTest.moc"
