// The view held while rows stream in: with the find bar open, with only the
// matching rows shown, and kept still by the user, the rows in sight and the
// match found stay where they are, and so does the match's number. The plain
// list, and a filtered view at the very top, move as rows arrive.

#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <optional>
#include <string>

namespace {

void NextFrame(const TMemo &memo)
{
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor([&] { return !memo.RowsPending(); }));
}

// Every tenth row has "needle" in it.
void InsertRows(TMemo &memo, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        memo.Lines().Insert(0, "row " + std::to_string(i) + (i % 10 == 0 ? " needle" : " hay"));
    }
}

// The stored row drawn at the top of the view.
std::size_t TopInSight(const TMemo &memo)
{
    return memo.ShownRows().StoredOf(memo.FirstVisibleRow());
}

}  // namespace

class THeldViewTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsInSightWhileRowsArrive_data();
    void rowsInSightWhileRowsArrive();

private:
    std::unique_ptr<QWidget> window_;
    TMemo *memo_ = nullptr;
    std::unique_ptr<TRowFinder> finder_;
    TFindBar *bar_ = nullptr;
};

void THeldViewTest::init()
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
    memo_->setFocus();
}

void THeldViewTest::cleanup()
{
    finder_.reset();
    window_.reset();
}

void THeldViewTest::rowsInSightWhileRowsArrive_data()
{
    QTest::addColumn<bool>("barOpen");
    QTest::addColumn<bool>("onlyMatching");
    QTest::addColumn<bool>("keptStill");
    // Where the caret is put, and the view with it, before anything else.
    QTest::addColumn<int>("startRow");
    QTest::addColumn<bool>("held");

    QTest::newRow("plain, scrolled: rows move down") << false << false << false << 3000 << false;
    QTest::newRow("bar open, at the top") << true << false << false << 0 << true;
    QTest::newRow("bar open, scrolled") << true << false << false << 3000 << true;
    QTest::newRow("only matching rows, scrolled") << true << true << false << 3000 << true;
    QTest::newRow("only matching rows, at the very top: follows") << true << true << false << 0 << false;
    QTest::newRow("kept still, at the top") << false << false << true << 0 << true;
    QTest::newRow("kept still, scrolled") << false << false << true << 3000 << true;
    QTest::newRow("kept still with only matching rows at the top") << true << true << true << 0 << true;
}

void THeldViewTest::rowsInSightWhileRowsArrive()
{
    QFETCH(bool, barOpen);
    QFETCH(bool, onlyMatching);
    QFETCH(bool, keptStill);
    QFETCH(int, startRow);
    QFETCH(bool, held);

    constexpr int kRows = 5000;
    InsertRows(*memo_, 0, kRows);
    NextFrame(*memo_);
    memo_->SetSelection({startRow, 0}, {startRow, 0});
    memo_->verticalScrollBar()->setValue(startRow);
    if (barOpen) {
        bar_->Open();
        bar_->Field()->setText(QStringLiteral("needle"));
        QTRY_VERIFY(!finder_->Scanning());
        QVERIFY(memo_->HasSelection());
        bar_->OnlyMatching()->setChecked(onlyMatching);
    }
    memo_->KeepViewStillAction()->setChecked(keptStill);
    NextFrame(*memo_);
    const std::size_t top = TopInSight(*memo_);
    const QRect match = memo_->CaretRect();
    const std::optional<std::size_t> number = finder_->CurrentNumber();
    QVERIFY(memo_->viewport()->rect().contains(match));

    // A stream, a display frame at a time.
    constexpr int kBatch = 7;
    constexpr int kBatches = 30;
    for (int batch = 0; batch < kBatches; ++batch) {
        InsertRows(*memo_, kRows + batch * kBatch, kBatch);
        NextFrame(*memo_);
        if (held) {
            QCOMPARE(TopInSight(*memo_), top);
            QCOMPARE(memo_->CaretRect(), match);
        }
        QCOMPARE(finder_->CurrentNumber(), number);
    }
    if (!held) {
        QVERIFY(TopInSight(*memo_) != top);
    }
    if (keptStill) {
        const int shownArrivals = onlyMatching ? kBatches * kBatch / 10 : kBatches * kBatch;
        QCOMPARE(memo_->HeldArrivals(), std::size_t(shownArrivals));
    }

    // Closed, the bar leaves the match selected and in sight; then the list
    // moves as it did, unless kept still.
    if (barOpen) {
        // Next goes on to the next number, however many matches arrived
        // above, and keeps its match in sight.
        finder_->Next();
        QCOMPARE(finder_->CurrentNumber(), std::optional<std::size_t>(*number + 1));
        QVERIFY(memo_->viewport()->rect().contains(memo_->CaretRect()));
        const QString found = memo_->SelectedText();
        bar_->Close();
        QCOMPARE(memo_->SelectedText(), found);
        QVERIFY(memo_->viewport()->rect().contains(memo_->CaretRect()));
        const std::size_t closedTop = TopInSight(*memo_);
        InsertRows(*memo_, kRows + kBatches * kBatch, kBatch);
        NextFrame(*memo_);
        QCOMPARE(TopInSight(*memo_) == closedTop, keptStill);
    }
}

QTEST_MAIN(THeldViewTest)

#include "HeldViewTest.moc"
