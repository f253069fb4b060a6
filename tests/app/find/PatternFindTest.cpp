// Patterns that take long on long rows, found through the bar: the window's
// thread never tries one, and what is found (the count, where Next and
// Previous go, the rows a filter shows, also as rows stream in) is what a
// plain scan of the rows, one after the other, finds.

#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_find/RowMatcher.h>
#include <vintrel_list/Memo.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr std::size_t kLongRow = 16383;

// Long rows of 'a', some with an 'x' or a 'y' in them, and short ones.
std::vector<std::string> Rows(int round)
{
    std::string plain(kLongRow, 'a');
    std::string endsInX = plain;
    endsInX.back() = 'x';
    std::string yInMiddle = plain;
    yInMiddle[kLongRow / 2] = 'y';
    std::string twoXs = plain;
    twoXs[100] = 'x';
    twoXs[kLongRow - 100] = 'x';
    std::vector<std::string> rows{
        plain, endsInX, "aax and ay", plain, yInMiddle, "b", twoXs, std::string(24, 'a') + 'y'};
    if (round > 0) {
        rows.erase(rows.begin(), rows.begin() + 3);
    }
    return rows;
}

// From connections 3 and 4 by turns, or from none.
void Insert(TMemo &memo, const std::vector<std::string> &rows, bool connections = false)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t connection = connections ? 3 + i % 2 : 0;
        memo.Lines().Insert(0, rows[i], TRowStore::TRowDetails{1'700'000'000'000'000, connection});
    }
}

// A match, by stored row and columns.
using TFound = std::tuple<std::size_t, int, int>;

// Every match, from the newest row down and left to right in a row, as the
// matcher finds them one row after the other; on a thread of its own, so
// that the window's thread tries the pattern nowhere, the reference
// included.
std::vector<TFound> Reference(const TRowStore &store, const TFindText &what)
{
    std::vector<TFound> found;
    std::thread scan([&] {
        const TRowMatcher matcher(what, false);
        for (std::size_t stored = store.Count(); stored-- > 0;) {
            std::vector<TTextRange> ranges;
            matcher.TextMatches(store, stored, ranges);
            for (const TTextRange &range : ranges) {
                found.emplace_back(stored, range.From, range.To);
            }
        }
    });
    scan.join();
    return found;
}

// The rows with a match, newest first; of one connection alone, or of all
// for 0.
QStringList RowsOf(const TRowStore &store, const std::vector<TFound> &found, std::uint32_t connection = 0)
{
    QStringList rows;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t stored = std::get<0>(found[i]);
        if ((i == 0 || stored != std::get<0>(found[i - 1])) &&
            (connection == 0 || store.Details(stored).Connection == connection)) {
            rows << store.Row(stored);
        }
    }
    return rows;
}

QStringList ShownRows(const TMemo &memo)
{
    QStringList rows;
    for (int row = 0; row < memo.ShownRows().Count(); ++row) {
        rows << memo.ShownRow(row);
    }
    return rows;
}

// The match selected, by stored row; the list shows every row.
TFound Selected(const TMemo &memo)
{
    const TMemoPosition from = std::min(memo.AnchorPosition(), memo.CaretPosition());
    const TMemoPosition to = std::max(memo.AnchorPosition(), memo.CaretPosition());
    return {memo.ShownRows().StoredOf(from.Row), from.Column, to.Column};
}

}  // namespace

class TPatternFindTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowPatternsOffTheWindowsThread_data();
    void slowPatternsOffTheWindowsThread();
    void slowPatternAmongOneConnectionsRows();

private:
    std::unique_ptr<QWidget> window_;
    TMemo *memo_ = nullptr;
    std::unique_ptr<TRowFinder> finder_;
    TFindBar *bar_ = nullptr;
};

void TPatternFindTest::init()
{
    window_ = std::make_unique<QWidget>();
    memo_ = new TMemo(window_.get());
    finder_ = std::make_unique<TRowFinder>(*memo_);
    bar_ = new TFindBar(*memo_, *finder_, window_.get());
    auto *layout = new QVBoxLayout(window_.get());
    layout->addWidget(memo_, 1);
    layout->addWidget(bar_);
    window_->resize(500, 400);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TPatternFindTest::cleanup()
{
    finder_.reset();
    window_.reset();
}

void TPatternFindTest::slowPatternsOffTheWindowsThread_data()
{
    QTest::addColumn<QString>("pattern");
    // Typed a character at a time, each a new search, or at once.
    QTest::addColumn<bool>("typed");

    // Backreferences: each comparison of one is as long as what it refers
    // to, which the limit on a try's steps does not count.
    QTest::newRow("backreference") << QStringLiteral("(a*)\\1*[xy]") << false;
    QTest::newRow("backreference, typed") << QStringLiteral("(a*)\\1*[xy]") << true;
    QTest::newRow("nested repeats") << QStringLiteral("(a+)+[xy]") << false;
    QTest::newRow("alternatives that overlap") << QStringLiteral("(a|aa)+[xy]") << false;
    QTest::newRow("a repeated group of .*") << QStringLiteral("(.*a){20}[xy]") << false;
}

void TPatternFindTest::slowPatternsOffTheWindowsThread()
{
    QFETCH(QString, pattern);
    QFETCH(bool, typed);
    const TFindText what{pattern, false, true};
    Insert(*memo_, Rows(0));
    const TRowStore &store = memo_->Lines().Store();
    const std::vector<TFound> expected = Reference(store, what);
    const std::uint64_t tries = TRowMatcher::PatternTriesOnThisThread();

    bar_->Open();
    bar_->Pattern()->setChecked(true);
    if (typed) {
        for (qsizetype length = 1; length <= pattern.size(); ++length) {
            bar_->Field()->setText(pattern.left(length));
            QCoreApplication::processEvents();
        }
    } else {
        bar_->Field()->setText(pattern);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!finder_->Scanning(), 60'000);
    QCOMPARE(finder_->MatchCount(), std::size_t(RowsOf(store, expected).size()));

    // From the top down, every match in turn, round to the first again;
    // then back up past the first to the last. A pattern whose every try
    // is cut short finds nothing.
    if (expected.empty()) {
        QVERIFY(!memo_->HasSelection());
    } else {
        QCOMPARE(Selected(*memo_), expected.front());
        for (std::size_t move = 1; move <= expected.size(); ++move) {
            finder_->Next();
            QTRY_COMPARE_WITH_TIMEOUT(Selected(*memo_), expected[move % expected.size()], 60'000);
        }
        finder_->Previous();
        QTRY_COMPARE_WITH_TIMEOUT(Selected(*memo_), expected.back(), 60'000);
    }

    // The filter shows the rows that match, also those that arrive.
    bar_->OnlyMatching()->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(*memo_), RowsOf(store, expected), 60'000);
    Insert(*memo_, Rows(1));
    const std::vector<TFound> streamed = Reference(store, what);
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(*memo_), RowsOf(store, streamed), 60'000);
    QTRY_COMPARE_WITH_TIMEOUT(finder_->MatchCount(), std::size_t(RowsOf(store, streamed).size()), 60'000);

    // The rows in sight were drawn with their marks meanwhile, and Next was
    // at once for the neighbours of each match: all of it from the answers
    // of the pattern's thread.
    QCOMPARE(TRowMatcher::PatternTriesOnThisThread(), tries);
}

// Only one connection's rows, and of those only the ones that match: the
// connection's rows are told on the window's thread, the pattern's answers
// on its own.
void TPatternFindTest::slowPatternAmongOneConnectionsRows()
{
    const TFindText what{QStringLiteral("(a*)\\1*[xy]"), false, true};
    Insert(*memo_, Rows(0), true);
    const TRowStore &store = memo_->Lines().Store();
    const std::uint64_t tries = TRowMatcher::PatternTriesOnThisThread();
    finder_->SetOnlyConnection(3);
    bar_->Open();
    bar_->Pattern()->setChecked(true);
    bar_->OnlyMatching()->setChecked(true);
    bar_->Field()->setText(what.Text);
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(*memo_), RowsOf(store, Reference(store, what), 3), 60'000);
    QVERIFY(!ShownRows(*memo_).isEmpty());

    Insert(*memo_, Rows(1), true);
    const QStringList streamed = RowsOf(store, Reference(store, what), 3);
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(*memo_), streamed, 60'000);
    QTRY_COMPARE_WITH_TIMEOUT(finder_->MatchCount(), std::size_t(streamed.size()), 60'000);
    QCOMPARE(TRowMatcher::PatternTriesOnThisThread(), tries);
}

QTEST_MAIN(TPatternFindTest)

#include "PatternFindTest.moc"
