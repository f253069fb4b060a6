// Finding text among the list's rows while more arrive: where a search
// lands, the count, the filter of matching rows, and the bar that drives
// them from the keyboard.

#include <vintrel_find/FindBar.h>
#include <vintrel_find/PinnedHighlights.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <string>

namespace {

// Rows are given oldest first; a row "text@3" came from connection 3.
void InsertRows(TMemo &memo, const QStringList &rows)
{
    for (const QString &row : rows) {
        const qsizetype at = row.lastIndexOf(u'@');
        const std::string text = (at < 0 ? row : row.left(at)).toStdString();
        const std::uint32_t connection = at < 0 ? 0 : row.mid(at + 1).toUInt();
        memo.Lines().Insert(
            0, text, TRowStore::TRowDetails{1'700'000'000'000'000 + std::int64_t{connection} * 1000, connection});
    }
}

void WaitForScan(const TRowFinder &finder)
{
    QTRY_VERIFY(!finder.Scanning());
}

// The rows shown, from the top.
QStringList ShownRows(const TMemo &memo)
{
    QStringList rows;
    for (int row = 0; row < memo.ShownRows().Count(); ++row) {
        rows << memo.ShownRow(row);
    }
    return rows;
}

// Lots of rows, every hundredth with "needle" in it.
void InsertMany(TMemo &memo, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string row = "row " + std::to_string(i) + (i % 100 == 0 ? " needle" : " hay");
        memo.Lines().Insert(0, row);
    }
}

}  // namespace

class TFindTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findCases_data();
    void findCases();
    void gutterMatchSelectsWhatItMatched_data();
    void gutterMatchSelectsWhatItMatched();
    void rowsArrivingMidScanAreCounted();
    void clearMidScanStartsOver();
    void oldestRowsDroppedMidScan_data();
    void oldestRowsDroppedMidScan();
    void filterFollowsLiveStream_data();
    void filterFollowsLiveStream();
    void noMatchLeavesNothingSelected();
    void barOpensFindsAndCloses();
    void narrowWindowKeepsTheField();
    void pinnedHighlightTintsMatchingRows();

private:
    std::unique_ptr<QWidget> window_;
    TMemo *memo_ = nullptr;
    std::unique_ptr<TRowFinder> finder_;
    TFindBar *bar_ = nullptr;
};

void TFindTest::init()
{
    window_ = std::make_unique<QWidget>();
    memo_ = new TMemo(window_.get());
    finder_ = std::make_unique<TRowFinder>(*memo_);
    bar_ = new TFindBar(*memo_, *finder_, window_.get());
    window_->addAction(bar_->FindAction());
    auto *layout = new QVBoxLayout(window_.get());
    layout->addWidget(memo_, 1);
    layout->addWidget(bar_);
    window_->resize(500, 400);
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    memo_->setFocus();
}

void TFindTest::cleanup()
{
    finder_.reset();
    window_.reset();
}

void TFindTest::findCases_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("details");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    // N for Next, P for Previous.
    QTest::addColumn<QString>("moves");
    // The selection after them, -1 for none, and the count shown.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("pattern");

    const QStringList cases{"alpha", "Alpha", "xx ALPHA"};
    QTest::newRow("case off, from the top")
        << cases << false << "alpha" << false << "" << 0 << 3 << 8 << "1 of 3" << false;
    QTest::newRow("case on") << cases << false << "alpha" << true << "" << 2 << 0 << 5 << "1 of 1" << false;
    QTest::newRow("case on, none") << cases << false << "ALPHa" << true << "" << -1 << 0 << 0 << "No matches" << false;
    QTest::newRow("across U+FFFD") << QStringList{"a\uFFFDb", "ab", "xa\uFFFDb"} << false << "a\uFFFDb" << false << "N"
                                   << 2 << 0 << 3 << "2 of 2" << false;
    QTest::newRow("a control character by its picture")
        << QStringList{"one\x1b[0m", "two"} << false << "\u241b[" << false << "" << 1 << 3 << 5 << "1 of 1" << false;
    QTest::newRow("details: the connection")
        << QStringList{"a@3", "b@4", "c@30", "d@3"} << true << "#3" << false << "N" << 1 << 0 << 0 << "2 of 3" << false;
    QTest::newRow("details hidden: only the text")
        << QStringList{"a@3", "b #3@4"} << false << "#3" << false << "" << 0 << 2 << 4 << "1 of 1" << false;
    QTest::newRow("no match") << QStringList{"one", "two"} << false << "three" << false << "N" << -1 << 0 << 0
                              << "No matches" << false;
    QTest::newRow("next wraps to the top")
        << QStringList{"x1", "x2", "x3"} << false << "x" << false << "NNN" << 0 << 0 << 1 << "1 of 3" << false;
    QTest::newRow("previous wraps to the bottom")
        << QStringList{"x1", "x2", "x3"} << false << "x" << false << "P" << 2 << 0 << 1 << "3 of 3" << false;
    QTest::newRow("next within a row first")
        << QStringList{"b", "aXaXa"} << false << "a" << false << "NN" << 0 << 4 << 5 << "1 of 1" << false;
    QTest::newRow("previous within a row")
        << QStringList{"aXaXa"} << false << "a" << false << "NNP" << 0 << 2 << 3 << "1 of 1" << false;
    QTest::newRow("pattern") << QStringList{"ERROR one", "#3 two", "#30 three"} << false << "error|#3\\b" << false
                             << "N" << 2 << 0 << 5 << "2 of 2" << true;
    QTest::newRow("pattern, case on") << QStringList{"ERROR one", "error two"} << false << "error" << true << "" << 0
                                      << 0 << 5 << "1 of 1" << true;
    QTest::newRow("pattern that does not compile")
        << QStringList{"a(b"} << false << "a(b" << false << "" << -1 << 0 << 0
        << "Invalid pattern: missing closing parenthesis at offset 3" << true;
}

void TFindTest::findCases()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, details);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(QString, moves);
    QFETCH(int, row);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, count);
    QFETCH(bool, pattern);

    InsertRows(*memo_, rows);
    memo_->SetDetailsShown(details);
    bar_->Open();
    bar_->MatchCase()->setChecked(matchCase);
    bar_->Pattern()->setChecked(pattern);
    bar_->Field()->setText(text);
    WaitForScan(*finder_);
    for (const QChar move : moves) {
        if (move == u'N') {
            finder_->Next();
        } else {
            finder_->Previous();
        }
    }

    if (row < 0) {
        QVERIFY(!memo_->HasSelection());
    } else {
        QCOMPARE(std::min(memo_->AnchorPosition(), memo_->CaretPosition()), (TMemoPosition{row, from}));
        QCOMPARE(std::max(memo_->AnchorPosition(), memo_->CaretPosition()), (TMemoPosition{row, to}));
    }
    QCOMPARE(bar_->CountText(), count);
}

// A match in the gutter selects what it matched there, not the row's text;
// Copy takes it, and the next selection lets it go.
void TFindTest::gutterMatchSelectsWhatItMatched_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pattern");
    QTest::addColumn<int>("row");  // from the top: 0 is "c", of connection 30

    QTest::newRow("text: #30 first") << "#3" << false << 0;
    QTest::newRow("pattern: #3 alone") << "#3\\b" << true << 2;
}

void TFindTest::gutterMatchSelectsWhatItMatched()
{
    QFETCH(QString, text);
    QFETCH(bool, pattern);
    QFETCH(int, row);

    InsertRows(*memo_, {"a@3", "b@4", "c@30"});
    memo_->SetDetailsShown(true);
    bar_->Open();
    bar_->Pattern()->setChecked(pattern);
    bar_->Field()->setText(text);
    WaitForScan(*finder_);
    QTRY_VERIFY(memo_->GutterSelection().has_value());

    QCOMPARE(memo_->CaretPosition(), (TMemoPosition{row, 0}));
    QVERIFY(!memo_->HasSelection());
    const QString gutter = RowDetailsGutter(memo_->Lines().Store().Details(static_cast<std::size_t>(2 - row)));
    const auto at = static_cast<int>(gutter.indexOf(QStringLiteral("#3")));
    QCOMPARE(*memo_->GutterSelection(), (TTextRange{at, at + 2}));
    memo_->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#3"));

    memo_->SetSelection({0, 0}, {0, 1});
    QVERIFY(!memo_->GutterSelection().has_value());
    memo_->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("c"));
}

// The scan goes on between other work; rows that come meanwhile count too,
// and the count ends exact.
void TFindTest::rowsArrivingMidScanAreCounted()
{
    constexpr int kRows = 400'000;
    InsertMany(*memo_, kRows);
    finder_->Find(QStringLiteral("needle"), true);
    // The scan runs between the window's other work, so it has not begun.
    QVERIFY(finder_->Scanning());
    memo_->Lines().Insert(0, std::string_view("a new needle"));
    memo_->Lines().Insert(0, std::string_view("nothing"));
    WaitForScan(*finder_);

    QCOMPARE(finder_->MatchCount(), std::size_t(kRows / 100 + 1));
    // The first below the caret, which was at the top when the find began.
    QCOMPARE(memo_->SelectedText(), QStringLiteral("needle"));
    QCOMPARE(memo_->ShownRow(memo_->CaretPosition().Row), QStringLiteral("row 399900 needle"));
    QCOMPARE(finder_->CurrentNumber(), std::optional<std::size_t>(2));
    finder_->Previous();
    QCOMPARE(memo_->CaretPosition(), (TMemoPosition{1, 12}));
    QCOMPARE(finder_->CurrentNumber(), std::optional<std::size_t>(1));
}

void TFindTest::clearMidScanStartsOver()
{
    InsertMany(*memo_, 400'000);
    bar_->Open();
    bar_->OnlyMatching()->setChecked(true);
    bar_->Field()->setText(QStringLiteral("needle"));
    QVERIFY(finder_->Scanning());

    memo_->Lines().Clear();
    QVERIFY(!finder_->Scanning());
    QCOMPARE(finder_->MatchCount(), std::size_t(0));
    QCOMPARE(memo_->ShownRows().Count(), 0);

    InsertRows(*memo_, {"old needle", "hay", "new needle"});
    QCOMPARE(finder_->MatchCount(), std::size_t(2));
    QTRY_COMPARE(ShownRows(*memo_), (QStringList{"new needle", "old needle"}));
    finder_->Next();
    QCOMPARE(memo_->CaretPosition(), (TMemoPosition{0, 10}));
}

void TFindTest::oldestRowsDroppedMidScan_data()
{
    QTest::addColumn<bool>("pattern");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("a text, only matching rows") << false << false << true;
    QTest::newRow("a text, matching rows hidden") << false << true << true;
    QTest::newRow("a text, every row shown") << false << false << false;
    QTest::newRow("a pattern, only matching rows") << true << false << true;
    QTest::newRow("a pattern, matching rows hidden") << true << true << true;
}

// The oldest rows go while the scan is on its way down to them, and again
// once it is done: the scan ends at the first row kept, the count and the
// rows shown are those of the rows kept, and a move to the next match wraps
// round among them.
void TFindTest::oldestRowsDroppedMidScan()
{
    QFETCH(bool, pattern);
    QFETCH(bool, hide);
    QFETCH(bool, filtered);
    constexpr int kBlock = 65536;
    constexpr int kRows = 5 * kBlock + 1000;
    InsertMany(*memo_, kRows);
    bar_->Open();
    bar_->Pattern()->setChecked(pattern);
    bar_->HideMatching()->setChecked(hide && filtered);
    bar_->OnlyMatching()->setChecked(!hide && filtered);
    bar_->Field()->setText(pattern ? QStringLiteral("ne+dle") : QStringLiteral("needle"));
    QVERIFY(finder_->Scanning());
    TMemoLines &lines = memo_->Lines();
    QCOMPARE(lines.DropOldestRows(), std::size_t(kBlock));
    QCOMPARE(lines.DropOldestRows(), std::size_t(kBlock));
    // Rows keep arriving, a match among them.
    InsertRows(*memo_, {"new needle", "new hay"});
    const int total = kRows + 2;

    // Rows i from first on match "needle" every hundredth, and the new one.
    const auto expect = [&](int first) {
        QTRY_VERIFY_WITH_TIMEOUT(!finder_->Scanning(), 60'000);
        const int needles = (kRows - 1) / 100 - (first - 1) / 100 + 1;
        const int kept = total - first;
        QCOMPARE(finder_->MatchCount(), std::size_t(needles));
        QCOMPARE(memo_->ShownRows().Count(), filtered ? int(hide ? kept - needles : needles) : kept);
        const int bottom = memo_->ShownRows().Count() - 1;
        const int oldestNeedle = (first + 99) / 100 * 100;
        QTRY_COMPARE(memo_->ShownRow(bottom),
                     QString::fromStdString("row " + std::to_string(filtered && !hide ? oldestNeedle : first) +
                                            (filtered && !hide  ? " needle"
                                             : first % 100 == 0 ? " needle"
                                                                : " hay")));
        if (!hide) {
            // From the top, the new row's match; round past the oldest kept
            // back to it.
            finder_->Next();
            QTRY_COMPARE_WITH_TIMEOUT(memo_->SelectedText(), QStringLiteral("needle"), 60'000);
            for (int move = 0; move < needles; ++move) {
                finder_->Next();
            }
            QTRY_COMPARE_WITH_TIMEOUT(
                memo_->ShownRow(memo_->CaretPosition().Row).left(3), QStringLiteral("row"), 60'000);
            QVERIFY(memo_->ShownRows().StoredOf(memo_->CaretPosition().Row) >= std::size_t(first));
        }
    };
    expect(2 * kBlock);
    // Again, once nothing is scanned any more.
    QCOMPARE(lines.DropOldestRows(), std::size_t(kBlock));
    expect(3 * kBlock);
}

void TFindTest::filterFollowsLiveStream_data()
{
    QTest::addColumn<bool>("hide");
    QTest::newRow("only matching rows") << false;
    QTest::newRow("hide matching rows") << true;
}

// Only the rows that match, or only those that do not, newest first, as
// they arrive; Select All and Copy take those rows and no others.
void TFindTest::filterFollowsLiveStream()
{
    QFETCH(bool, hide);
    QStringList kept;
    const auto stream = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString row = QStringLiteral("%1 %2").arg(i % 3 == 0 ? "keep" : "drop").arg(i);
            memo_->Lines().Insert(0, row);
            if ((i % 3 == 0) != hide) {
                kept.prepend(row);
            }
            if (i % 50 == 0) {
                QCoreApplication::processEvents();
            }
        }
    };
    stream(0, 3000);
    bar_->Open();
    bar_->Field()->setText(QStringLiteral("keep"));
    // The two exclude each other: the last one checked holds.
    (hide ? bar_->OnlyMatching() : bar_->HideMatching())->setChecked(true);
    (hide ? bar_->HideMatching() : bar_->OnlyMatching())->setChecked(true);
    QVERIFY(!(hide ? bar_->OnlyMatching() : bar_->HideMatching())->isChecked());
    stream(3000, 4000);
    WaitForScan(*finder_);
    stream(4000, 4500);
    QTRY_VERIFY(!memo_->RowsPending());

    QCOMPARE(ShownRows(*memo_), kept);
    memo_->SelectAll();
    QCOMPARE(memo_->CopiedText(), kept.join(u'\n'));
    memo_->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), kept.join(u'\n'));

    QCOMPARE(finder_->MatchCount(), std::size_t(1500));
    QCOMPARE(finder_->MemoryBytes() >= kept.size() * sizeof(std::uint32_t), true);

    bar_->Close();
    QCOMPARE(memo_->ShownRows().Count(), 4500);
}

// After a search that finds nothing, the match found before is no longer
// selected; the caret stays where it was.
void TFindTest::noMatchLeavesNothingSelected()
{
    InsertRows(*memo_, {"one", "a match here"});
    bar_->Open();
    bar_->Field()->setText(QStringLiteral("match"));
    WaitForScan(*finder_);
    QCOMPARE(memo_->SelectedText(), QStringLiteral("match"));
    bar_->Field()->setText(QStringLiteral("matchless"));
    WaitForScan(*finder_);
    QCOMPARE(bar_->CountText(), QStringLiteral("No matches"));
    QVERIFY(!memo_->HasSelection());
    QCOMPARE(memo_->CaretPosition(), (TMemoPosition{0, 2}));
    // A pattern that does not compile finds nothing either.
    bar_->Field()->setText(QStringLiteral("match"));
    WaitForScan(*finder_);
    QVERIFY(memo_->HasSelection());
    bar_->Pattern()->setChecked(true);
    bar_->Field()->setText(QStringLiteral("match("));
    QVERIFY(!memo_->HasSelection());
    QVERIFY(bar_->CountText().startsWith(QStringLiteral("Invalid pattern: ")));
}

// Hidden at first; Ctrl+F opens it on the field, Enter and Shift+Enter move,
// Escape closes it and leaves the match selected in the list.
void TFindTest::barOpensFindsAndCloses()
{
    InsertRows(*memo_, {"one match", "none", "two match"});
    QVERIFY(bar_->isHidden());

    QTest::keyClick(memo_, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar_->isVisible());
    QTRY_VERIFY(bar_->Field()->hasFocus());
    QTest::keyClicks(bar_->Field(), QStringLiteral("match"));
    QTRY_COMPARE(memo_->CaretPosition(), (TMemoPosition{0, 9}));
    QTest::keyClick(bar_->Field(), Qt::Key_Return);
    QTRY_COMPARE(memo_->CaretPosition(), (TMemoPosition{2, 9}));
    QTest::keyClick(bar_->Field(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(memo_->CaretPosition(), (TMemoPosition{0, 9}));
    QTest::keyClick(bar_->Field(), Qt::Key_F3);
    QTRY_COMPARE(memo_->CaretPosition(), (TMemoPosition{2, 9}));

    QTest::keyClick(bar_->Field(), Qt::Key_Escape);
    QVERIFY(bar_->isHidden());
    QTRY_VERIFY(memo_->hasFocus());
    QCOMPARE(memo_->SelectedText(), QStringLiteral("match"));
}

// However narrow the window, the field has room for about twelve
// characters, and "Find…" is in the list's context menu.
void TFindTest::narrowWindowKeepsTheField()
{
    bar_->Open();
    window_->resize(320, 400);
    QTRY_COMPARE(window_->width(), 320);
    QVERIFY(bar_->Field()->width() >= 12 * bar_->Field()->fontMetrics().averageCharWidth());
    QVERIFY(bar_->HideMatching()->isVisible());
    QVERIFY(bar_->HideMatching()->geometry().right() <= bar_->width());
    QVERIFY(memo_->actions().contains(bar_->FindAction()));
    QCOMPARE(bar_->FindAction()->text(), QStringLiteral("Find…"));
}

// A pinned text tints every row in sight that it matches across its width,
// and those alone, also with the bar closed; removing it takes the tint
// away.
void TFindTest::pinnedHighlightTintsMatchingRows()
{
    InsertRows(*memo_, {"an ERROR here", "all is well", "ERROR again", "fine"});
    bar_->Open();
    bar_->Field()->setText(QStringLiteral("error"));
    QVERIFY(bar_->HighlightButton()->isEnabled());
    QTest::mouseClick(bar_->HighlightButton(), Qt::LeftButton);
    QCOMPARE(bar_->Highlights().Count(), std::size_t(1));
    QVERIFY(!bar_->HighlightButton()->isEnabled());
    bar_->Close();
    memo_->SetSelection({}, {});
    QTRY_VERIFY(!memo_->RowsPending());

    // Far right of each row, past its text.
    const auto rightOf = [&](const QImage &image, int row) {
        const int y = memo_->CharacterRect({row, 0}).center().y();
        return image.pixelColor(memo_->viewport()->width() - 3, y);
    };
    const QColor base = memo_->palette().color(QPalette::Base);
    const QColor tint = TPinnedHighlights::Colour(0, memo_->palette());
    QVERIFY(tint != base);
    QImage image = memo_->viewport()->grab().toImage();
    // From the top: "fine", "ERROR again", "all is well", "an ERROR here".
    QCOMPARE(rightOf(image, 0), base);
    QCOMPARE(rightOf(image, 1), tint);
    QCOMPARE(rightOf(image, 2), base);
    QCOMPARE(rightOf(image, 3), tint);

    bar_->Highlights().RemoveAll();
    image = memo_->viewport()->grab().toImage();
    QCOMPARE(rightOf(image, 1), base);
    QVERIFY(!bar_->Highlights().MenuAction()->isVisible());
}

QTEST_MAIN(TFindTest)

#include "FindTest.moc"
