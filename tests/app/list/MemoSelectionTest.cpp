// The caret and the selection over a store of rows: where a position lands,
// word steps, word and row selection, the text between two places, and how
// the caret keeps to its row as rows arrive above it.

#include <vintrel_list/RowStore.h>
#include <vintrel_list/ShownRows.h>
#include "MemoSelection.h"

#include <QTest>

#include <climits>

namespace {

// Rows as the list shows them, the top one first.
void Fill(TRowStore &store, const QStringList &shown)
{
    // The store takes rows in the order of arrival and shows the last one appended at the top, so
    // the list is walked from its end. Of kRows, "bottom" is appended first and becomes shown row
    // 3; the first entry goes in last and becomes shown row 0.
    for (auto row = shown.crbegin(); row != shown.crend(); ++row) {
        store.Append(QStringView(*row));
    }
}

// The positions in the tables below are counted against these rows, whose lengths are 16, 0, 8 and
// 6. Another text here shifts the expected columns; the empty row and the two leading spaces are
// cases of their own.
const QStringList kRows{
    QStringLiteral("top row_1 ,, end"), QString(), QStringLiteral("  Grüße!"), QStringLiteral("bottom")};

}  // namespace

// Lets a position be kept in a QVariant, which is how addColumn and QFETCH carry a test's values.
Q_DECLARE_METATYPE(TMemoPosition)

class TMemoSelectionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row of that table.
    void positionsClamped_data();
    void positionsClamped();
    void wordStart_data();
    void wordStart();
    void selectWordAndRow_data();
    void selectWordAndRow();
    void selectedText_data();
    void selectedText();
    void caretFollowsItsRow_data();
    void caretFollowsItsRow();
    void textOfClearedRowsIsEmpty();
};

void TMemoSelectionTest::positionsClamped_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<TMemoPosition>("asked");
    QTest::addColumn<TMemoPosition>("landed");

    QTest::newRow("inside") << kRows << TMemoPosition{2, 3} << TMemoPosition{2, 3};
    QTest::newRow("past the end of a row") << kRows << TMemoPosition{0, 99} << TMemoPosition{0, 16};
    QTest::newRow("on an empty row") << kRows << TMemoPosition{1, 5} << TMemoPosition{1, 0};
    // The row is brought into range first and the column is then held to the length of that row:
    // INT_MAX becomes row 3, and "bottom" has 6 characters.
    QTest::newRow("below the last row") << kRows << TMemoPosition{INT_MAX, INT_MAX} << TMemoPosition{3, 6};
    QTest::newRow("above the first row") << kRows << TMemoPosition{-4, -1} << TMemoPosition{0, 0};
    // With no rows at all the caret still has a place, the start of a row 0 that does not exist.
    QTest::newRow("no rows") << QStringList{} << TMemoPosition{3, 3} << TMemoPosition{0, 0};
}

void TMemoSelectionTest::positionsClamped()
{
    QFETCH(QStringList, rows);
    QFETCH(TMemoPosition, asked);
    QFETCH(TMemoPosition, landed);

    TRowStore store;
    Fill(store, rows);
    TShownRows shown(store);
    TMemoSelection selection(shown);
    // Without extending, the anchor goes along with the caret, so both must land in the same place
    // and nothing is selected.
    selection.MoveCaret(asked, false);

    QCOMPARE(selection.CaretPosition(), landed);
    QCOMPARE(selection.AnchorPosition(), landed);
    QVERIFY(!selection.HasSelection());
}

void TMemoSelectionTest::wordStart_data()
{
    QTest::addColumn<TMemoPosition>("from");
    QTest::addColumn<int>("direction");
    QTest::addColumn<TMemoPosition>("to");

    // "top row_1 ,, end"
    QTest::newRow("right over a word and its space") << TMemoPosition{0, 0} << 1 << TMemoPosition{0, 4};
    // A step to the right passes the run it starts in and then the spaces behind it: "row_1"
    // covers columns 4 to 8, the space is column 9, and the step ends at 10.
    QTest::newRow("right: underscore and digits are word") << TMemoPosition{0, 4} << 1 << TMemoPosition{0, 10};
    // Punctuation is a run of its own kind: the two commas at 10 and 11 and the space at 12 are
    // passed, and "end" begins at 13.
    QTest::newRow("right over punctuation") << TMemoPosition{0, 10} << 1 << TMemoPosition{0, 13};
    QTest::newRow("right from a row's end to the next row") << TMemoPosition{0, 16} << 1 << TMemoPosition{1, 0};
    QTest::newRow("right from leading spaces") << TMemoPosition{2, 0} << 1 << TMemoPosition{2, 2};
    // The umlaut and the sharp s count as letters, so "Grüße" is one run from 2 to 6 and the step
    // stops at the exclamation mark, column 7.
    QTest::newRow("right over letters beyond 7 bits") << TMemoPosition{2, 2} << 1 << TMemoPosition{2, 7};
    QTest::newRow("right at the very end stays") << TMemoPosition{3, 6} << 1 << TMemoPosition{3, 6};
    QTest::newRow("left back to a word's start") << TMemoPosition{0, 8} << -1 << TMemoPosition{0, 4};
    // A step to the left does it the other way round: first the space at column 3, then "top" back
    // to its start.
    QTest::newRow("left over spaces, then the word") << TMemoPosition{0, 4} << -1 << TMemoPosition{0, 0};
    // Row 1 is empty, so its end, where the step lands, is also its column 0.
    QTest::newRow("left from a row's start to the row above") << TMemoPosition{2, 0} << -1 << TMemoPosition{1, 0};
    QTest::newRow("left from a row's start to the end above") << TMemoPosition{1, 0} << -1 << TMemoPosition{0, 16};
    QTest::newRow("left at the very start stays") << TMemoPosition{0, 0} << -1 << TMemoPosition{0, 0};
}

void TMemoSelectionTest::wordStart()
{
    QFETCH(TMemoPosition, from);
    QFETCH(int, direction);
    QFETCH(TMemoPosition, to);

    TRowStore store;
    Fill(store, kRows);
    const TShownRows shown(store);
    const TMemoSelection selection(shown);

    // The step is worked out from the position given, not from the caret, and works on a const
    // selection, so asking moves nothing.
    QCOMPARE(selection.WordStart(from, direction), to);
}

void TMemoSelectionTest::selectWordAndRow_data()
{
    QTest::addColumn<bool>("wholeRow");
    QTest::addColumn<TMemoPosition>("at");
    QTest::addColumn<TMemoPosition>("anchor");
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<QString>("selected");

    // The selection ends at column 9, right behind the word: the space that a word step would also
    // pass is left out.
    QTest::newRow("word") << false << TMemoPosition{0, 6} << TMemoPosition{0, 4} << TMemoPosition{0, 9}
                          << QStringLiteral("row_1");
    // Column 10 lies between a space and a comma; the run taken is that of the character to the
    // right of the position.
    QTest::newRow("run of punctuation") << false << TMemoPosition{0, 10} << TMemoPosition{0, 10} << TMemoPosition{0, 12}
                                        << QStringLiteral(",,");
    QTest::newRow("run of spaces") << false << TMemoPosition{2, 1} << TMemoPosition{2, 0} << TMemoPosition{2, 2}
                                   << QStringLiteral("  ");
    // Column 40 is past the end and has no character to its right, so the run that ends the row is
    // taken instead.
    QTest::newRow("past the row's end: its last word")
        << false << TMemoPosition{3, 40} << TMemoPosition{3, 0} << TMemoPosition{3, 6} << QStringLiteral("bottom");
    QTest::newRow("word on an empty row: only the caret")
        << false << TMemoPosition{1, 0} << TMemoPosition{1, 0} << TMemoPosition{1, 0} << QString();
    QTest::newRow("row") << true << TMemoPosition{0, 6} << TMemoPosition{0, 0} << TMemoPosition{0, 16}
                         << QStringLiteral("top row_1 ,, end");
    QTest::newRow("row beyond 7 bits") << true << TMemoPosition{2, 7} << TMemoPosition{2, 0} << TMemoPosition{2, 8}
                                       << QStringLiteral("  Grüße!");
    QTest::newRow("empty row") << true << TMemoPosition{1, 0} << TMemoPosition{1, 0} << TMemoPosition{1, 0}
                               << QString();
}

void TMemoSelectionTest::selectWordAndRow()
{
    QFETCH(bool, wholeRow);
    QFETCH(TMemoPosition, at);
    QFETCH(TMemoPosition, anchor);
    QFETCH(TMemoPosition, caret);
    QFETCH(QString, selected);

    TRowStore store;
    Fill(store, kRows);
    TShownRows shown(store);
    TMemoSelection selection(shown);
    if (wholeRow) {
        selection.SelectRowAt(at);
    } else {
        selection.SelectWordAt(at);
    }

    QCOMPARE(selection.AnchorPosition(), anchor);
    QCOMPARE(selection.CaretPosition(), caret);
    QCOMPARE(selection.SelectedText(), selected);
}

void TMemoSelectionTest::selectedText_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<TMemoPosition>("anchor");
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("allSelected");

    const QStringList rows{QStringLiteral("abc"), QStringLiteral("\u00e9\u00e8"), QStringLiteral("xyz")};
    QTest::newRow("nothing") << rows << TMemoPosition{1, 1} << TMemoPosition{1, 1} << QString() << false;
    QTest::newRow("part of a row") << rows << TMemoPosition{0, 1} << TMemoPosition{0, 2} << QStringLiteral("b")
                                   << false;
    // Rows are joined by a line break between them, with none behind the last piece: "c", the
    // whole middle row, "x".
    QTest::newRow("across rows, downwards")
        << rows << TMemoPosition{0, 2} << TMemoPosition{2, 1} << QStringLiteral("c\n\u00e9\u00e8\nx") << false;
    // Anchor and caret swapped give the same text, always from the top down.
    QTest::newRow("across rows, upwards")
        << rows << TMemoPosition{2, 1} << TMemoPosition{0, 2} << QStringLiteral("c\n\u00e9\u00e8\nx") << false;
    // From the end of one row to the start of the next there is no character, yet the selection is
    // not empty: it holds the break.
    QTest::newRow("a line break only") << rows << TMemoPosition{0, 3} << TMemoPosition{1, 0} << QStringLiteral("\n")
                                       << false;
    QTest::newRow("everything") << rows << TMemoPosition{0, 0} << TMemoPosition{2, 3}
                                << QStringLiteral("abc\n\u00e9\u00e8\nxyz") << true;
    QTest::newRow("everything, upwards") << rows << TMemoPosition{INT_MAX, INT_MAX} << TMemoPosition{0, 0}
                                         << QStringLiteral("abc\n\u00e9\u00e8\nxyz") << true;
    QTest::newRow("all but the last character")
        << rows << TMemoPosition{0, 0} << TMemoPosition{2, 2} << QStringLiteral("abc\n\u00e9\u00e8\nxy") << false;
    // AllSelected compares the selection with the extent of the rows, so where there is no text at
    // all it holds although nothing is selected.
    QTest::newRow("one empty row: all of nothing")
        << QStringList{QString()} << TMemoPosition{0, 0} << TMemoPosition{0, 0} << QString() << true;
    QTest::newRow("no rows") << QStringList{} << TMemoPosition{0, 0} << TMemoPosition{0, 0} << QString() << true;
}

void TMemoSelectionTest::selectedText()
{
    QFETCH(QStringList, rows);
    QFETCH(TMemoPosition, anchor);
    QFETCH(TMemoPosition, caret);
    QFETCH(QString, selected);
    QFETCH(bool, allSelected);

    TRowStore store;
    Fill(store, rows);
    TShownRows shown(store);
    TMemoSelection selection(shown);
    selection.Select(anchor, caret);

    QCOMPARE(selection.SelectedText(), selected);
    QCOMPARE(selection.AllSelected(), allSelected);
    // Whatever was selected before, everything is selected after this, also with no rows or a
    // single empty one.
    selection.SelectAll();
    QVERIFY(selection.AllSelected());
}

void TMemoSelectionTest::caretFollowsItsRow_data()
{
    QTest::addColumn<TMemoPosition>("anchor");
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<TMemoPosition>("anchorAfter");
    QTest::addColumn<TMemoPosition>("caretAfter");

    // Two rows arrive above the four.
    QTest::newRow("at the very start: stays at the start")
        << TMemoPosition{0, 0} << TMemoPosition{0, 0} << TMemoPosition{0, 0} << TMemoPosition{0, 0};
    QTest::newRow("further along the top row: stays on it")
        << TMemoPosition{0, 2} << TMemoPosition{0, 2} << TMemoPosition{2, 2} << TMemoPosition{2, 2};
    QTest::newRow("lower down: stays on its row")
        << TMemoPosition{3, 1} << TMemoPosition{3, 1} << TMemoPosition{5, 1} << TMemoPosition{5, 1};
    // Only a bare caret at the very start stays there. With a selection the anchor at {0, 0}
    // belongs to its row and moves down with it, or the selected text would grow with every
    // arrival.
    QTest::newRow("a selection from the start: moves with its rows")
        << TMemoPosition{0, 0} << TMemoPosition{1, 0} << TMemoPosition{2, 0} << TMemoPosition{3, 0};
}

void TMemoSelectionTest::caretFollowsItsRow()
{
    QFETCH(TMemoPosition, anchor);
    QFETCH(TMemoPosition, caret);
    QFETCH(TMemoPosition, anchorAfter);
    QFETCH(TMemoPosition, caretAfter);

    TRowStore store;
    Fill(store, kRows);
    TShownRows shown(store);
    TMemoSelection selection(shown);
    selection.Select(anchor, caret);
    for (const char *row : {"new", "newest"}) {
        store.Append(std::string_view(row));
        // Told once for each row, after the store has it. A caret at {0, 2} goes to {1, 2} with
        // the first row and to {2, 2} with the second.
        selection.TopRowArrived();
    }

    QCOMPARE(selection.AnchorPosition(), anchorAfter);
    QCOMPARE(selection.CaretPosition(), caretAfter);
}

// A copy made before a clear must not read the rows that came after it.
void TMemoSelectionTest::textOfClearedRowsIsEmpty()
{
    TRowStore store;
    Fill(store, kRows);
    TShownRows shown(store);
    TMemoSelection selection(shown);
    selection.SelectAll();
    // Marks rather than positions: they are taken while the rows exist and used after the rows are
    // gone.
    const TMemoSelection::TMark anchor = selection.Anchor();
    const TMemoSelection::TMark caret = selection.Caret();

    store.Clear();
    // The selection does not notice the clear by itself; it has to be told, after the store is
    // empty.
    selection.RowsCleared();
    QCOMPARE(selection.TextBetween(anchor, caret), QString());
    QCOMPARE(selection.CaretPosition(), (TMemoPosition{0, 0}));
    QVERIFY(!selection.HasSelection());
    store.Append(std::string_view("one"));
    // There is a row again now, but it is not one the marks were made on, so they still give no
    // text.
    QCOMPARE(selection.TextBetween(anchor, caret), QString());
}

// No widget is made here, so an application without a display is enough.
QTEST_GUILESS_MAIN(TMemoSelectionTest)
#include "MemoSelectionTest.moc"
