// A long row costs what is in sight of it: the caret and the matches are
// placed where a layout of the whole row would put them, without one.

#include <vintrel_list/ListRows.h>
#include <vintrel_list/Memo.h>
#include <vintrel_list/RowHighlights.h>
#include "OneLineLayout.h"
#include "RowLayout.h"
#include "RowMetrics.h"

#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <string>

namespace {

// Every "a" of every row, as a find for "a" marks them.
class TEveryA : public TRowHighlights {
public:
    explicit TEveryA(const TMemo &memo) : memo_(memo) {}

    void TextMatches(std::size_t stored, std::vector<TTextRange> &out) const override
    {
        const QString row = memo_.Lines().Store().Row(stored);
        for (int column = 0; column < row.size(); ++column) {
            if (row[column] == u'a') {
                out.push_back({column, column + 1});
            }
        }
    }
    void DetailsMatches(std::size_t /*stored*/, std::vector<TTextRange> & /*out*/) const override {}

private:
    const TMemo &memo_;
};

constexpr int kLongRow = 16383;

}  // namespace

class TLongRowTest : public QObject {
    Q_OBJECT

private slots:
    void placesAsAWholeLayout_data();
    void placesAsAWholeLayout();
    void findStepShapesOnlyWhatIsInSight_data();
    void findStepShapesOnlyWhatIsInSight();
};

void TLongRowTest::placesAsAWholeLayout_data()
{
    QTest::addColumn<QString>("row");
    QTest::newRow("plain, 16 KB") << QString(kLongRow, u'a');
    QTest::newRow("plain words") << QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(200);
    QTest::newRow("pairs a font may join") << QStringLiteral("office fifty flow ffi AV To Wa ").repeated(300);
    QTest::newRow("beyond 7 bits")
        << QStringLiteral("caf\u00e9 na\u00efve \u00fcber \u0416\u0443\u043a ").repeated(300);
    QTest::newRow("a replaced character") << QStringLiteral("ab\uFFFDcd ").repeated(1000);
    QTest::newRow("wide and surrogates") << QStringLiteral("\u4e2d\u6587 \U0001F600 x ").repeated(500);
}

// A layout of the whole row, made once here, against the row laid out in
// pieces: the same x for columns near the start, at piece edges and far
// along.
void TLongRowTest::placesAsAWholeLayout()
{
    QFETCH(QString, row);
    const TRowMetrics metrics(QFont(QStringLiteral("monospace")));
    const TRowLayout pieces(row, metrics);
    const std::unique_ptr<QTextLayout> whole = LayOutOnOneLine(row, metrics.Font());
    const QTextLine line = whole->lineAt(0);
    for (const int column :
         {0, 1, 5, 127, 128, 129, 1000, 4097, int(row.size()) / 2, int(row.size()) - 1, int(row.size())}) {
        if (column > row.size() || (column < row.size() && row[column].isLowSurrogate())) {
            continue;
        }
        QVERIFY2(std::abs(pieces.X(column) - line.cursorToX(column)) < 0.01,
                 qPrintable(QStringLiteral("column %1: %2 against %3")
                                .arg(column)
                                .arg(pieces.X(column))
                                .arg(line.cursorToX(column))));
    }
    QCOMPARE(pieces.Width(), line.naturalTextWidth());
}

// Enter in the find bar selects the next match through the list's door for
// a search; far along a row of 16 KB it is scrolled into sight, the caret
// where a layout of the whole row puts it, and of the row no more is shaped
// than the view shows of it.
void TLongRowTest::findStepShapesOnlyWhatIsInSight_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << QString(kLongRow, u'a') << true;
    QTest::newRow("beyond 7 bits") << QStringLiteral("a\u00e9").repeated(kLongRow / 2) << false;
}

void TLongRowTest::findStepShapesOnlyWhatIsInSight()
{
    QFETCH(QString, row);
    QFETCH(bool, plain);
    TMemo memo;
    TEveryA everyA(memo);
    for (int i = 0; i < 50; ++i) {
        memo.Lines().Insert(0, row.toStdString());
    }
    const std::uint64_t before = TRowLayout::ShapedCharacters();
    memo.resize(600, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetHighlights(&everyA);
    memo.viewport()->repaint();

    TListRows list(memo);
    const std::size_t stored = memo.Lines().Store().Count() - 3;  // the third row from the top
    constexpr int kFrom = 15000;                                  // an "a" in both rows
    const std::uint64_t shapedBefore = TRowLayout::ShapedCharacters();
    const std::uint64_t placedBefore = TRowLayout::PlacedCharacters();
    list.Select(stored, kFrom, kFrom + 1);
    memo.viewport()->repaint();
    const std::uint64_t shaped = TRowLayout::ShapedCharacters() - shapedBefore;
    const std::uint64_t placed = TRowLayout::PlacedCharacters() - placedBefore;

    // A piece is 128 characters. What a view's width shows of each row in
    // sight, and the pieces at either edge: at most that is shaped, by the
    // step and, of a plain row, ever. Each match in sight is placed within
    // its piece.
    const QFontMetricsF measure(memo.font());
    const std::uint64_t rowsInSight = memo.viewport()->height() / memo.RowHeight() + 2;
    const auto inSight = static_cast<std::uint64_t>(memo.viewport()->width() / measure.horizontalAdvance(u'a') + 1);
    constexpr std::uint64_t kPiece = 128;
    const std::uint64_t shownOfRows = rowsInSight * (inSight + 2 * kPiece);
    QVERIFY2(shaped <= shownOfRows, qPrintable(QString::number(shaped)));
    if (plain) {
        const std::uint64_t ever = TRowLayout::ShapedCharacters() - before;
        QVERIFY2(ever <= 2 * shownOfRows, qPrintable(QString::number(ever)));
    }
    QVERIFY2(placed <= 4 * shownOfRows * kPiece, qPrintable(QString::number(placed)));

    QCOMPARE(memo.CaretPosition(), (TMemoPosition{2, kFrom + 1}));
    const QRect caret = memo.CaretRect();
    QVERIFY(memo.viewport()->rect().contains(caret));
    const std::unique_ptr<QTextLayout> whole = LayOutOnOneLine(row, TRowMetrics(memo.font()).Font());
    // The row's origin is a whole pixel: its start is drawn there.
    const int origin = memo.CharacterRect({2, 0}).x();
    QCOMPARE(caret.x() - origin, static_cast<int>(std::floor(whole->lineAt(0).cursorToX(kFrom + 1))));
}

QTEST_MAIN(TLongRowTest)
#include "LongRowTest.moc"
