// The received-data list: insert at the top, clear, read-only use, the caret
// and the selection, copying, its context menu and how it scrolls.

#include <vintrel_list/MatchingRows.h>
#include <vintrel_list/Memo.h>
#include "ControlPictures.h"
#include "QuietScrollBar.h"
#include "WidgetTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Lets the list show the rows that have arrived: the view takes them in
// with the next display frame.
void NextFrame(const TMemo &memo)
{
    // Runs what is already queued, then goes on handling events until the view has taken the rows
    // in. A QVERIFY that fails here leaves only this helper, and the calling test goes on with its
    // next line.
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor([&] { return !memo.RowsPending(); }));
}

void InsertAll(TMemo &memo, const QStringList &rows)
{
    // Every row goes in at index 0, so the last of the list ends up at the top: {"a", "b"} is
    // shown as "b", "a".
    for (const QString &row : rows) {
        memo.Lines().Insert(0, row);
    }
}

QStringList Rows(const TMemo &memo)
{
    // Reads the list itself and not the view, so rows that still wait for their frame are
    // included.
    QStringList rows;
    for (int i = 0; i < memo.Lines().Count(); ++i) {
        rows << memo.Lines()[i];
    }
    return rows;
}

QStringList Reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// The row drawn at the top left of the view.
int TopRow(const TMemo &memo)
{
    // A shown row counted from the top of the list, not of the view: 0 only while the view is not
    // scrolled.
    return memo.PositionAt(QPoint(5, 5)).Row;
}

// A point inside the character at position, in viewport coordinates.
QPoint PointOf(const TMemo &memo, TMemoPosition position)
{
    // One pixel in from the left edge is inside the character but close to the boundary before it,
    // so a click there puts the caret at position and not behind the character.
    const QRect rect = memo.CharacterRect(position);
    return {rect.left() + 1, rect.center().y()};
}

// Opens the list's context menu with open, hands it to examine while it is
// open, then closes it. Without open, a right click near the top left.
void WithContextMenu(TMemo &memo, const std::function<void(QMenu &)> &examine, const std::function<void()> &open = {})
{
    bool seen = false;
    // Set up before the menu opens. Opening it runs an event loop of its own and returns only when
    // the menu is closed, so this timer is what looks at the menu and closes it from within that
    // loop.
    QTimer::singleShot(0, &memo, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu != nullptr) {
            seen = true;
            examine(*menu);
            menu->close();
        }
    });
    // Either way the call comes back after the menu has closed, so seen can be checked right
    // below.
    if (open) {
        open();
    } else {
        const QPoint position(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, memo.viewport()->mapToGlobal(position));
        QApplication::sendEvent(memo.viewport(), &event);
    }
    // If no popup was active when the timer fired, examine never ran and its checks would have
    // passed unnoticed; this turns that into a failure.
    QVERIFY2(seen, "no context menu was shown");
}

// A left button event at point of the viewport, at time in milliseconds.
void SendMouse(TMemo &memo, QEvent::Type type, QPoint point, quint64 time)
{
    QWidget *viewport = memo.viewport();
    // The buttons held are those after the event: a release leaves none down, while a press or a
    // double-click has the left one down.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, held, Qt::NoModifier);
    // The time is given by the caller, so a test can put clicks any distance apart without waiting
    // for real.
    event.setTimestamp(time);
    QApplication::sendEvent(viewport, &event);
}

enum class TSelection { None, Part, All };

// Puts one of three selections in place, whatever was selected before. None also moves the caret
// to the very start of the list.
void Select(TMemo &memo, TSelection selection)
{
    if (selection == TSelection::Part) {
        // The first character of the top row. On an empty top row the column is clamped to 0 and
        // nothing is selected.
        memo.SetSelection({0, 0}, {0, 1});
    } else if (selection == TSelection::All) {
        // The far end is clamped to the end of the last row, so this needs no knowledge of the
        // rows.
        memo.SetSelection({0, 0}, {INT_MAX, INT_MAX});
    } else {
        memo.SetSelection({0, 0}, {0, 0});
    }
}

}  // namespace

// Both types are columns of test tables below and so have to fit into a QVariant.
Q_DECLARE_METATYPE(TSelection)
Q_DECLARE_METATYPE(TMemoPosition)

class TMemoTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void insertAtTop_data();
    void insertAtTop();
    void insertUtf8_data();
    void insertUtf8();
    void controlPictureNames_data();
    void controlPictureNames();
    void controlCharactersDrawnInTheirRow();
    void clear_data();
    void clear();
    void oldestRowsDroppedUnderTheView_data();
    void oldestRowsDroppedUnderTheView();
    void insertionsShowTogetherWithTheNextFrame();
    void memoryGivenBackOnClear();

    void userCannotChangeText_data();
    void userCannotChangeText();
    void keyboardMovesAndSelects_data();
    void keyboardMovesAndSelects();
    void caretFollowsItsRow_data();
    void caretFollowsItsRow();
    void mouseSelects();
    void tripleClickSelectsRow_data();
    void tripleClickSelectsRow();
    void dragPastTheEdgeScrolls();
    void copy_data();
    void copy();
    void copyOfAFullListTakesWhatTheRowsLeave();
    void contextMenu_data();
    void contextMenu();
    void contextMenuCommands();
    void contextMenuPlace_data();
    void contextMenuPlace();
    void contextMenuShortcuts();
    void selectionShownOnlyWithFocus();

    void scrollPositionKept_data();
    void scrollPositionKept();
    void scrollBarsFollowContent();
    void scrollBarRepaintedOnlyWhenItLooksDifferent();
    void growingThumbDrawnAFewTimesASecond_data();
    void growingThumbDrawnAFewTimesASecond();
    void burstPaintedOnce();
    void singleRowPaintedSoon();
    void streamPaintedNoFasterThanTheDisplay();
    void rowsBeforeAFramesPaintWaitForTheNextFrame();
    void movedPixelsMatchRepaint_data();
    void movedPixelsMatchRepaint();
};

void TMemoTest::init()
{
    // Qt Test calls this before every test and every row of its table. A known text on the
    // clipboard lets a test tell a copy that did nothing from one that put something there.
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard before"));
}

void TMemoTest::oldestRowsDroppedUnderTheView_data()
{
    QTest::addColumn<bool>("keptStill");
    QTest::newRow("following") << false;
    QTest::newRow("kept still") << true;
}

// The view at the bottom of the list, the selection on its oldest rows: they
// go, and the view shows the oldest rows kept, the marks on the oldest of
// them; the rows from the top stay where they were.
void TMemoTest::oldestRowsDroppedUnderTheView()
{
    QFETCH(bool, keptStill);
    // The number of rows one call to DropOldestRows gives up here, as checked below.
    constexpr int kBlock = 65536;
    // Two whole blocks and ten rows, 131082 in all. Dropping the oldest block leaves 65546, so the
    // view still has far more rows than fit.
    constexpr int kRows = 2 * kBlock + 10;
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    for (int i = 0; i < kRows; ++i) {
        memo.Lines().Insert(0, "row " + std::to_string(i));
    }
    NextFrame(memo);
    memo.SetKeptStill(keptStill);
    // Shown row r holds "row kRows - 1 - r", so the selection runs from "row 3" to "row 7", all
    // within the 65536 rows about to go.
    memo.SetSelection({kRows - 1 - 3, 1}, {kRows - 1 - 7, 2});
    // The bottom is the hard place to be: the rows in sight are the ones that are dropped.
    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
    memo.viewport()->repaint();

    QCOMPARE(memo.Lines().DropOldestRows(), std::size_t(kBlock));
    NextFrame(memo);
    const int kept = kRows - kBlock;
    QCOMPARE(memo.Lines().Count(), kept);
    QCOMPARE(memo.ShownRows().Count(), kept);
    QCOMPARE(memo.ShownRow(0), QStringLiteral("row %1").arg(kRows - 1));
    // Rows 0 to 65535 are gone, so the oldest one kept, at the bottom, is "row 65536".
    QCOMPARE(memo.ShownRow(kept - 1), QStringLiteral("row %1").arg(kBlock));
    // Both ends of the selection lay on dropped rows. They fall together at the start of the
    // oldest row kept, so nothing stays selected.
    QVERIFY(!memo.HasSelection());
    QCOMPARE(memo.CaretPosition(), (TMemoPosition{kept - 1, 0}));
    // The bar counts in rows, and its last value is the one that shows the final page: the rows
    // less one page.
    QCOMPARE(memo.verticalScrollBar()->maximum(), kept - memo.verticalScrollBar()->pageStep());
    // The old value lies past the new maximum; the view has to end at the new bottom, not in the
    // space beyond.
    QCOMPARE(memo.FirstVisibleRow(), memo.verticalScrollBar()->maximum());
    memo.viewport()->repaint();
    // The row found by its place on the screen must be the one the numbering gives, so drawing and
    // scroll position agree after the drop.
    QCOMPARE(memo.ShownRow(memo.PositionAt(QPoint(5, 5)).Row),
             QStringLiteral("row %1").arg(kRows - 1 - memo.FirstVisibleRow()));
    memo.SelectAll();
    const QString all = memo.SelectedText();
    // The text of the whole list is read as well, to see that it begins and ends with rows that
    // are still there.
    QVERIFY(all.startsWith(QStringLiteral("row %1\n").arg(kRows - 1)));
    QVERIFY(all.endsWith(QStringLiteral("\nrow %1").arg(kBlock)));
}

void TMemoTest::insertAtTop_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QStringList>("rows");  // top first

    QTest::newRow("newest at the top") << QStringList{"first", "second", "third"}
                                       << QStringList{"third", "second", "first"};
    // QStringLiteral takes its length from the array, so the NULs inside and at both ends are
    // really part of the text inserted.
    QTest::newRow("NUL removed") << QStringList{QStringLiteral("\0a\0b\0")} << QStringList{"ab"};
    // Dropping every character does not drop the row: it stays as an empty one.
    QTest::newRow("NULs only give an empty row") << QStringList{QStringLiteral("\0\0"), "x"} << QStringList{"x", ""};
    QTest::newRow("empty first row stays a row") << QStringList{"", "x"} << QStringList{"x", ""};
    QTest::newRow("empty rows only") << QStringList{"", "", ""} << QStringList{"", "", ""};
    QTest::newRow("blanks and words kept")
        << QStringList{"  a  ", "Split x;y", "   "} << QStringList{"   ", "Split x;y", "  a  "};
    // Among these are carriage returns, line feeds and the Unicode line and paragraph separators,
    // which a text layout would break at. Here a row is what was inserted, whatever it holds.
    const QStringList controls{QStringLiteral("a\rb"),
                               QStringLiteral("c\r"),
                               QStringLiteral("\nd\r\n"),
                               QStringLiteral("\x1b[0m\x7f\v\f\t"),
                               QStringLiteral("e\u2028f\u2029g"),
                               QStringLiteral("\uFDD0h\uFDD1"),
                               QStringLiteral("Gr\uFFFD\uFFFDn"),
                               QStringLiteral("\u0085i")};
    // Nothing is replaced or taken out, so the rows expected are those inserted, only the other
    // way up.
    QTest::newRow("control characters stay in their row") << controls << Reversed(controls);
    QTest::newRow("characters beyond 7 bits") << QStringList{QStringLiteral("Grüße \U0001F600"), "plain"}
                                              << QStringList{"plain", QStringLiteral("Grüße \U0001F600")};
}

void TMemoTest::insertAtTop()
{
    QFETCH(QStringList, inserted);
    QFETCH(QStringList, rows);

    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    InsertAll(memo, inserted);
    NextFrame(memo);

    QCOMPARE(memo.Lines().Count(), rows.size());
    QCOMPARE(Rows(memo), rows);
    // One line of the view per row, whatever it holds.
    for (int row = 0; row < rows.size(); ++row) {
        // Goes from a position to a point and back. Had a character broken its row in two, the
        // rows below it would answer with a wrong number.
        QCOMPARE(memo.PositionAt(PointOf(memo, {row, 0})).Row, row);
        QCOMPARE(memo.CharacterRect({row, 0}).height(), memo.RowHeight());
    }
    // One past the last row and -1 both throw instead of returning an empty text, which could not
    // be told from an empty row.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, memo.Lines()[int(rows.size())]);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, memo.Lines()[-1]);
}

void TMemoTest::insertUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("row");

    QTest::newRow("7-bit") << QByteArray("Split 1;2") << QStringLiteral("Split 1;2");
    // The literal is in two parts because "b" is a hexadecimal digit and would be read as part of
    // the escape before it.
    QTest::newRow("replacement characters") << QByteArray(
                                                   "a\xEF\xBF\xBD\xEF\xBF\xBD"
                                                   "b")
                                            << QStringLiteral("a\uFFFD\uFFFDb");
    // The length is given, since a QByteArray made from a bare literal would end at its first NUL.
    // The seven bytes are three NULs, the "a" and the three of U+FFFD.
    QTest::newRow("NULs dropped") << QByteArray("\0a\0\xEF\xBF\xBD\0", 7) << QStringLiteral("a\uFFFD");
    // Split before the "e", also a hexadecimal digit. The NUL after the four-byte character must
    // go without taking the exclamation mark with it.
    QTest::newRow("other characters") << QByteArray(
                                             "Gr\xC3\xBC\xC3\x9F"
                                             "e \xF0\x9F\x98\x80\0!",
                                             15)
                                      << QStringLiteral("Grüße \U0001F600!");
    // The expected text comes from Qt's own decoder, so the test asks for the same result as Qt
    // and does not name the characters.
    QTest::newRow("invalid UTF-8 as Qt decodes it")
        << QByteArray("a\xEF\xBF\xFF") << QString::fromUtf8(QByteArray("a\xEF\xBF\xFF"));
    QTest::newRow("control characters") << QByteArray("\r\x1b\x7f") << QStringLiteral("\r\x1b\x7f");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TMemoTest::insertUtf8()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, row);

    TMemo memo;
    memo.Lines().Insert(0, std::string_view("below"));
    // Passed with its length, so a NUL inside does not cut the row short. The rows above and below
    // go in as other kinds of string and show that their neighbour is kept apart from them.
    memo.Lines().Insert(0, std::string_view(utf8.constData(), std::size_t(utf8.size())));
    memo.Lines().Insert(0, QStringLiteral("above"));

    QCOMPARE(Rows(memo), (QStringList{"above", row, "below"}));
}

void TMemoTest::controlPictureNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");  // empty: drawn as text

    QTest::newRow("CR") << 0x0D << "CR";
    QTest::newRow("LF") << 0x0A << "LF";
    QTest::newRow("ESC") << 0x1B << "ESC";
    QTest::newRow("SOH") << 0x01 << "SOH";
    QTest::newRow("US") << 0x1F << "US";
    QTest::newRow("DEL") << 0x7F << "DEL";
    QTest::newRow("NEL") << 0x85 << "NEL";
    QTest::newRow("line separator") << 0x2028 << "LSEP";
    QTest::newRow("paragraph separator") << 0x2029 << "PSEP";
    // A tab is named and drawn as a box too, although text could show it as a gap.
    QTest::newRow("tab") << 0x09 << "HT";
    // From here on come characters that look like neighbours of the control range or stand for
    // something missing, but are drawn as ordinary text.
    QTest::newRow("space") << 0x20 << "";
    QTest::newRow("letter") << int('a') << "";
    QTest::newRow("replacement character") << 0xFFFD << "";
    QTest::newRow("no-break space") << 0xA0 << "";
}

void TMemoTest::controlPictureNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);

    const char *picture = ControlPictureName(char16_t(code));
    // A null pointer and an empty string both become an empty QString here and compare equal to
    // "", so either may mean that there is no picture.
    QCOMPARE(QString::fromLatin1(picture), name);
}

// A control character's box sits in its row: the row below starts where it
// would without it, and the box is drawn.
void TMemoTest::controlCharactersDrawnInTheirRow()
{
    // Draws a fresh list of two rows and cuts the picture in two: the top row with the two pixels
    // above it, and the row below. Size and lower row are the same each time, so any difference
    // comes from the top row.
    const auto drawn = [](const QString &top) {
        TMemo memo;
        memo.resize(300, 200);
        memo.show();
        InsertAll(memo, {QStringLiteral("below"), top});
        NextFrame(memo);
        const QImage image = memo.viewport()->grab().toImage();
        const int rowHeight = memo.RowHeight();
        return std::pair(image.copy(0, 0, image.width(), 2 + rowHeight),
                         image.copy(0, 2 + rowHeight, image.width(), rowHeight));
    };
    const auto [plainTop, plainBelow] = drawn(QStringLiteral("ab"));
    for (const QString &top : {QStringLiteral("a\tb"),
                               QStringLiteral("a\rb"),
                               QStringLiteral("a\x1b"
                                              "b"),
                               QStringLiteral("a\u2028b")}) {
        // The lists differ only in the control character, and the list with no such character is
        // the one to compare with.
        const auto [top2, below] = drawn(top);
        QVERIFY2(
            top2 != plainTop,
            qPrintable(QStringLiteral("no box drawn for U+%1").arg(int(top[1].unicode()), 4, 16, QLatin1Char('0'))));
        // Pixel for pixel the same: a box taller than its row, or one that broke it, would shift
        // or overdraw the row below.
        QCOMPARE(below, plainBelow);
    }
}

void TMemoTest::clear_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<TSelection>("selection");

    QTest::newRow("empty list") << QStringList{} << TSelection::None;
    QTest::newRow("one empty row") << QStringList{""} << TSelection::None;
    QTest::newRow("rows") << QStringList{"a", "b", "c"} << TSelection::None;
    QTest::newRow("rows, all selected") << QStringList{"a", "b", "c"} << TSelection::All;
    QTest::newRow("rows, part selected") << QStringList{"a", "b", "c"} << TSelection::Part;
    QTest::newRow("rows with control characters")
        << QStringList{QStringLiteral("a\rb"), QStringLiteral("c\x1b")} << TSelection::None;
}

void TMemoTest::clear()
{
    QFETCH(QStringList, inserted);
    QFETCH(TSelection, selection);

    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    InsertAll(memo, inserted);
    // A hundred wide rows go on top so that both scroll bars have somewhere to go and the clear
    // has something to take back. The empty list is left empty, since clearing that is a case of
    // its own.
    for (int i = 0; i < 100 && !inserted.isEmpty(); ++i) {
        memo.Lines().Insert(0, QString(400, u'w'));
    }
    NextFrame(memo);
    // Selected after the wide rows have come, so part of a row means the first "w" of the newest
    // one.
    Select(memo, selection);
    // Scrolled to the bottom, the view stands at a row that will not exist after the clear.
    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());

    memo.Lines().Clear();
    NextFrame(memo);

    QCOMPARE(memo.Lines().Count(), 0);
    QCOMPARE(memo.CaretPosition(), TMemoPosition{});
    QVERIFY(!memo.HasSelection());
    // Both ranges go back to nothing. The horizontal one depends on the widest row, which must be
    // forgotten along with the rows.
    QCOMPARE(memo.verticalScrollBar()->maximum(), 0);
    QCOMPARE(memo.horizontalScrollBar()->maximum(), 0);

    // The list works as before, with nothing left of the old rows.
    memo.Lines().Insert(0, QStringLiteral("x"));
    memo.Lines().Insert(0, QStringLiteral("y"));
    NextFrame(memo);
    QCOMPARE(Rows(memo), (QStringList{"y", "x"}));
    QCOMPARE(TopRow(memo), 0);
    memo.SelectAll();
    // Exactly the two new rows: neither the text nor the extent of the selection has anything left
    // over from before.
    QCOMPARE(memo.SelectedText(), QStringLiteral("y\nx"));
}

void TMemoTest::insertionsShowTogetherWithTheNextFrame()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    // The whole rows that fit into the view, read while the list is empty and the bar has no
    // range.
    const int visible = memo.verticalScrollBar()->pageStep();
    QScrollBar *bar = memo.verticalScrollBar();

    // The rows of one turn reach the view together, with the next frame; the
    // list has them at once.
    for (int i = 0; i < visible + 3; ++i) {
        memo.Lines().Insert(0, QString::number(i));
    }
    // No event has been handled since the first insert, so the count is already up to date while
    // the bar below still knows of no row.
    QCOMPARE(memo.Lines().Count(), visible + 3);
    QCOMPARE(bar->maximum(), 0);
    NextFrame(memo);
    // Three rows more than a page holds, so the bar can go three steps.
    QCOMPARE(bar->maximum(), 3);

    // Every later frame shows the rows that came before it.
    for (int turn = 1; turn <= 3; ++turn) {
        memo.Lines().Insert(0, QString::number(turn));
        NextFrame(memo);
        QCOMPARE(bar->maximum(), 3 + turn);
    }

    // Insert, clear and insert again within one turn.
    memo.Lines().Insert(0, QStringLiteral("x"));
    // The clear comes before the view has seen "x". The view must not take in that row afterwards,
    // nor count it: with two rows left the bar has nothing to scroll.
    memo.Lines().Clear();
    memo.Lines().Insert(0, QStringLiteral("y"));
    memo.Lines().Insert(0, QStringLiteral("z"));
    QCOMPARE(Rows(memo), (QStringList{"z", "y"}));
    NextFrame(memo);
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(memo.Lines()[TopRow(memo)], QStringLiteral("z"));
}

void TMemoTest::memoryGivenBackOnClear()
{
    TMemo memo;
    // A list that has never had a row holds no memory for rows, which is also what a clear has to
    // get back to.
    QCOMPARE(memo.Lines().MemoryBytes(), std::size_t(0));
    const std::string row(40, 'r');
    for (int i = 0; i < 100000; ++i) {
        memo.Lines().Insert(0, row);
    }
    // The rows are all the same, 40 bytes each. 100000 is six times 16384 and 1696 more, so the
    // lower bound below comes to 1696 * 41 = 69536 bytes.
    const std::size_t held = memo.Lines().MemoryBytes();
    // Sealed blocks of rows alike pack to almost nothing: the newest block,
    // open and plain, is counted whole.
    QVERIFY2(held >= std::size_t(100000 % 16384) * 41, "the rows are not all counted");
    // An upper bound of 6.4 million bytes for 4 million bytes of text, so whatever is kept beside
    // the text stays below 24 bytes a row.
    QVERIFY2(held <= std::size_t(100000) * 64, "a 40-byte row costs more than 64 bytes");

    memo.Lines().Clear();
    // Zero and not merely less: no block is held back for the rows to come.
    QCOMPARE(memo.Lines().MemoryBytes(), std::size_t(0));
}

void TMemoTest::userCannotChangeText_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<TSelection>("selection");

    // With something selected, a typed character would replace it in an editable text.
    QTest::newRow("typing") << QKeySequence(Qt::Key_X) << TSelection::Part;
    QTest::newRow("Enter") << QKeySequence(Qt::Key_Return) << TSelection::None;
    QTest::newRow("Backspace") << QKeySequence(Qt::Key_Backspace) << TSelection::All;
    QTest::newRow("Delete") << QKeySequence(Qt::Key_Delete) << TSelection::All;
    QTest::newRow("paste") << QKeySequence(QKeySequence::Paste) << TSelection::None;
    QTest::newRow("paste with Shift+Insert") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << TSelection::Part;
    QTest::newRow("cut") << QKeySequence(QKeySequence::Cut) << TSelection::All;
    QTest::newRow("cut with Shift+Delete") << QKeySequence(Qt::SHIFT | Qt::Key_Delete) << TSelection::All;
    QTest::newRow("undo") << QKeySequence(QKeySequence::Undo) << TSelection::None;
}

void TMemoTest::userCannotChangeText()
{
    QFETCH(QKeySequence, keys);
    QFETCH(TSelection, selection);

    TMemo memo;
    ShowActive(memo);
    InsertAll(memo, {"one", "two"});
    NextFrame(memo);
    Select(memo, selection);
    // Kept for comparison, because a key that is refused must leave the selection alone as well,
    // whichever of the three it was.
    const QString selected = memo.SelectedText();
    // This text works both ways: a paste would bring it into the rows, and a cut would put other
    // text in its place.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

    QTest::keySequence(&memo, keys);
    // Gives a change that was only queued the chance to show before the rows are looked at.
    NextFrame(memo);

    QCOMPARE(Rows(memo), (QStringList{"two", "one"}));
    QCOMPARE(memo.SelectedText(), selected);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
}

void TMemoTest::keyboardMovesAndSelects_data()
{
    QTest::addColumn<QList<QKeyCombination>>("keys");  // pressed from the start of the list
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<QString>("selected");

    const auto shift = [](Qt::Key key) { return QKeyCombination(Qt::ShiftModifier, key); };
    const auto ctrl = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); };
    const auto ctrlShift = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key); };
    using Keys = QList<QKeyCombination>;

    // Rows, top first: "beta gamma", "alpha", then 98 rows "row N".
    QTest::newRow("Shift+End") << Keys{shift(Qt::Key_End)} << TMemoPosition{0, 10} << "beta gamma";
    // Shift+Down goes from {0, 0} to {1, 0}, then Shift+End to {1, 5}; the anchor stays at the
    // start of the list.
    QTest::newRow("Shift+Down, Shift+End")
        << Keys{shift(Qt::Key_Down), shift(Qt::Key_End)} << TMemoPosition{1, 5} << "beta gamma\nalpha";
    // Right steps on from the caret at {0, 10} and crosses to the next row; it does not stop at
    // the selection's end.
    QTest::newRow("Right moves without selecting")
        << Keys{shift(Qt::Key_End), Qt::Key_Right} << TMemoPosition{1, 0} << "";
    QTest::newRow("Right past the row's end") << Keys{Qt::Key_End, Qt::Key_Right} << TMemoPosition{1, 0} << "";
    QTest::newRow("Left past the row's start") << Keys{Qt::Key_Down, Qt::Key_Left} << TMemoPosition{0, 10} << "";
    QTest::newRow("Shift+Right twice") << Keys{shift(Qt::Key_Right), shift(Qt::Key_Right)} << TMemoPosition{0, 2}
                                       << "be";
    QTest::newRow("Ctrl+Right to the next word") << Keys{ctrl(Qt::Key_Right)} << TMemoPosition{0, 5} << "";
    // The first press reaches column 5, the second the end of the row at 10. The word step stops
    // there and does not run on into "alpha".
    QTest::newRow("Ctrl+Shift+Right") << Keys{ctrlShift(Qt::Key_Right), ctrlShift(Qt::Key_Right)}
                                      << TMemoPosition{0, 10} << "beta gamma";
    // End puts the caret at column 10 with nothing selected, so only the step back over "gamma" is
    // selected.
    QTest::newRow("Ctrl+Left to the word's start")
        << Keys{Qt::Key_End, ctrlShift(Qt::Key_Left)} << TMemoPosition{0, 5} << "gamma";
    QTest::newRow("Shift+Home") << Keys{Qt::Key_Down, Qt::Key_End, shift(Qt::Key_Home)} << TMemoPosition{1, 0}
                                << "alpha";
    // End on "row 00" is column 6, and "alpha" has only 5 characters on the way up. Column -1 says
    // that the column is not fixed: the check accepts 4 to 6.
    QTest::newRow("Up keeps the column") << Keys{Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up, Qt::Key_Up}
                                         << TMemoPosition{0, -1} << "";
    // The two named rows and 98 more make the last one row 99, "row 97", with 6 characters.
    QTest::newRow("Ctrl+End") << Keys{ctrl(Qt::Key_End)} << TMemoPosition{99, 6} << "";
    QTest::newRow("Ctrl+Shift+End, Ctrl+Shift+Home")
        << Keys{ctrlShift(Qt::Key_End), ctrlShift(Qt::Key_Home)} << TMemoPosition{0, 0} << "";
    // Row -1 says that the row depends on how many fit into the view; the check works it out from
    // the bar's page.
    QTest::newRow("PgDn") << Keys{Qt::Key_PageDown} << TMemoPosition{-1, 0} << "";
    QTest::newRow("PgDn, PgUp") << Keys{Qt::Key_PageDown, Qt::Key_PageUp} << TMemoPosition{0, 0} << "";
    QTest::newRow("Shift+Up at the top") << Keys{shift(Qt::Key_Up)} << TMemoPosition{0, 0} << "";
    // The star means everything, checked by its beginning and end instead of being spelled out.
    QTest::newRow("Ctrl+A") << Keys{ctrl(Qt::Key_A)} << TMemoPosition{99, 6} << "*";
}

void TMemoTest::keyboardMovesAndSelects()
{
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(TMemoPosition, caret);
    QFETCH(QString, selected);

    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    // Counted down because each row goes in at the top: "row 00" is inserted last and lies right
    // below "alpha".
    for (int i = 97; i >= 0; --i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i, 2, 10, QLatin1Char('0')));
    }
    InsertAll(memo, {"alpha", "beta gamma"});
    NextFrame(memo);

    // Sent one after the other without waiting for a frame, so each key starts from where the one
    // before left the caret.
    for (const QKeyCombination key : keys) {
        QTest::keyClick(&memo, key.key(), key.keyboardModifiers());
    }

    // The columns -1 in the table are not positions but ask for a looser check, so they are sorted
    // out before the exact comparison.
    if (caret.Row < 0) {
        // A page down: somewhere below the first page, in sight.
        QCOMPARE(memo.CaretPosition().Row, memo.verticalScrollBar()->pageStep());
    } else if (caret.Column < 0) {
        // Back on the top row, about as far right as "alpha" is long.
        QCOMPARE(memo.CaretPosition().Row, caret.Row);
        QVERIFY(memo.CaretPosition().Column >= 4 && memo.CaretPosition().Column <= 6);
    } else {
        QCOMPARE(memo.CaretPosition(), caret);
    }
    if (selected == QStringLiteral("*")) {
        QVERIFY(memo.AllSelected());
        QVERIFY(memo.SelectedText().startsWith(QStringLiteral("beta gamma\nalpha\nrow 00\n")));
        QVERIFY(memo.SelectedText().endsWith(QStringLiteral("\nrow 97")));
    } else {
        QCOMPARE(memo.SelectedText(), selected);
    }
    if (selected == QStringLiteral("*")) {
        return;  // selecting everything does not scroll
    }
    // The caret is in sight.
    const int row = memo.CaretPosition().Row;
    // From the first row in sight up to, and not including, the one a page further on: a row cut
    // off at the bottom does not count.
    QVERIFY(row >= memo.FirstVisibleRow() && row < memo.FirstVisibleRow() + memo.verticalScrollBar()->pageStep());
}

void TMemoTest::caretFollowsItsRow_data()
{
    QTest::addColumn<TMemoPosition>("anchor");
    QTest::addColumn<TMemoPosition>("caret");
    QTest::addColumn<TMemoPosition>("anchorAfter");  // after two more rows
    QTest::addColumn<TMemoPosition>("caretAfter");

    // A bare caret at the very start belongs to the place and not to the row, so someone following
    // the newest row stays with it.
    QTest::newRow("at the very start: stays there")
        << TMemoPosition{0, 0} << TMemoPosition{0, 0} << TMemoPosition{0, 0} << TMemoPosition{0, 0};
    QTest::newRow("later in the top row")
        << TMemoPosition{0, 2} << TMemoPosition{0, 2} << TMemoPosition{2, 2} << TMemoPosition{2, 2};
    QTest::newRow("in a lower row") << TMemoPosition{1, 0} << TMemoPosition{1, 0} << TMemoPosition{3, 0}
                                    << TMemoPosition{3, 0};
    // One end at {0, 0} is no reason to stay: with a selection both ends move down by the two rows
    // that arrive.
    QTest::newRow("selection from the start")
        << TMemoPosition{0, 0} << TMemoPosition{1, 3} << TMemoPosition{2, 0} << TMemoPosition{3, 3};
    QTest::newRow("selection back to the start")
        << TMemoPosition{1, 3} << TMemoPosition{0, 0} << TMemoPosition{3, 3} << TMemoPosition{2, 0};
}

void TMemoTest::caretFollowsItsRow()
{
    QFETCH(TMemoPosition, anchor);
    QFETCH(TMemoPosition, caret);
    QFETCH(TMemoPosition, anchorAfter);
    QFETCH(TMemoPosition, caretAfter);

    TMemo memo;
    ShowActive(memo);
    InsertAll(memo, {"older", "newer"});
    NextFrame(memo);
    memo.SetSelection(anchor, caret);
    // Positions alone could agree by chance; the same text before and after shows that both ends
    // are still on their own rows.
    const QString selected = memo.SelectedText();

    InsertAll(memo, {"new 1", "new 2"});
    NextFrame(memo);

    QCOMPARE(memo.AnchorPosition(), anchorAfter);
    QCOMPARE(memo.CaretPosition(), caretAfter);
    QCOMPARE(memo.SelectedText(), selected);
}

// Pressing on one row and releasing two rows lower selects across three.
void TMemoTest::mouseSelects()
{
    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    InsertAll(memo, {"third row", "second row", "first row"});
    NextFrame(memo);
    QWidget *viewport = memo.viewport();

    // Column 6 of "first row" is where "row" begins. This press sets the anchor that the release
    // and the Shift+click below both reach from.
    QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(memo, {0, 6}));
    QTest::mouseMove(viewport, PointOf(memo, {1, 3}));
    QTest::mouseMove(viewport, PointOf(memo, {2, 5}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointOf(memo, {2, 5}));
    QCOMPARE(memo.SelectedText(), QStringLiteral("row\nsecond row\nthird"));

    // The anchor is still {0, 6}, so the selection shrinks to the rest of the first row and its
    // line break.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, PointOf(memo, {1, 0}));
    QCOMPARE(memo.SelectedText(), QStringLiteral("row\n"));

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, PointOf(memo, {1, 8}));
    QCOMPARE(memo.SelectedText(), QStringLiteral("row"));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, PointOf(memo, {0, 2}));
    QCOMPARE(memo.SelectedText(), QStringLiteral("first"));

    // A click leaves the caret there, with nothing selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, PointOf(memo, {2, 1}));
    QCOMPARE(memo.CaretPosition(), (TMemoPosition{2, 1}));
    QVERIFY(!memo.HasSelection());
}

void TMemoTest::tripleClickSelectsRow_data()
{
    QTest::addColumn<int>("delay");  // from the double-click to the third press, ms
    QTest::addColumn<TMemoPosition>("thirdAt");
    QTest::addColumn<int>("nudge");  // pixels to the right of thirdAt
    QTest::addColumn<QString>("selected");
    QTest::addColumn<TMemoPosition>("caret");

    // Taken from the platform, so that one millisecond more is just too late whatever the setting
    // is.
    const int interval = QApplication::doubleClickInterval();
    const QString row = QStringLiteral("first row, of words");
    // Column 8 is the "w" of "row" without its comma. The row has 19 characters, and the caret
    // ends behind the last of them.
    QTest::newRow("third click at once") << 10 << TMemoPosition{0, 8} << 0 << row << TMemoPosition{0, 19};
    // A hand does not hold perfectly still: a pixel to the side is still the same place.
    QTest::newRow("third click a pixel aside") << 10 << TMemoPosition{0, 8} << 1 << row << TMemoPosition{0, 19};
    QTest::newRow("third click after the interval: only the caret")
        << interval + 1 << TMemoPosition{0, 8} << 0 << QString() << TMemoPosition{0, 8};
    // In time but on another row, so it starts over as a single click there.
    QTest::newRow("third click on another row: only the caret")
        << 10 << TMemoPosition{2, 8} << 0 << QString() << TMemoPosition{2, 8};
}

// Two clicks select a word, a third soon after at the same place the row.
void TMemoTest::tripleClickSelectsRow()
{
    QFETCH(int, delay);
    QFETCH(TMemoPosition, thirdAt);
    QFETCH(int, nudge);
    QFETCH(QString, selected);
    QFETCH(TMemoPosition, caret);

    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    InsertAll(memo, {"third row of words", "second row of words", "first row, of words"});
    NextFrame(memo);
    const QPoint at = PointOf(memo, {0, 8});
    const QPoint third = PointOf(memo, thirdAt) + QPoint(nudge, 0);

    // The clicks are ten milliseconds apart on a made-up clock: press at 1000, double-click at
    // 1020, its release at 1030. A delay of 10 puts the third press at 1040.
    quint64 time = 1000;
    SendMouse(memo, QEvent::MouseButtonPress, at, time);
    SendMouse(memo, QEvent::MouseButtonRelease, at, time += 10);
    SendMouse(memo, QEvent::MouseButtonDblClick, at, time += 10);
    SendMouse(memo, QEvent::MouseButtonRelease, at, time += 10);
    // The word has to be selected first, since the third click is meant to widen this selection to
    // the row.
    QCOMPARE(memo.SelectedText(), QStringLiteral("row"));

    // With a delay of the interval and one more, this is too late whether counted from the
    // double-click or from its release.
    SendMouse(memo, QEvent::MouseButtonPress, third, time += quint64(delay));
    SendMouse(memo, QEvent::MouseButtonRelease, third, time += 10);
    QCOMPARE(memo.SelectedText(), selected);
    QCOMPARE(memo.CaretPosition(), caret);
    if (!selected.isEmpty()) {
        // The row is selected from its start to its end, so extending it later starts at the
        // beginning of the row.
        QCOMPARE(memo.AnchorPosition(), (TMemoPosition{0, 0}));
        // Only some platforms have a second clipboard that follows the selection; elsewhere there
        // is nothing to check.
        if (QGuiApplication::clipboard()->supportsSelection()) {
            QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), selected);
        }
    }
}

void TMemoTest::dragPastTheEdgeScrolls()
{
    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    for (int i = 0; i < 300; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i));
    }
    NextFrame(memo);
    QWidget *viewport = memo.viewport();

    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
    // The only move sent, 20 pixels below the view. Any scrolling after it has to come from the
    // list itself.
    QTest::mouseMove(viewport, QPoint(10, viewport->height() + 20));
    // Held still below the view, the drag goes on scrolling.
    QTRY_VERIFY(memo.FirstVisibleRow() > 3);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() + 20));
    // Read after the release. If the scrolling went on, the view would have moved again when the
    // wait below is over.
    const int first = memo.FirstVisibleRow();
    QTest::qWait(200);
    QCOMPARE(memo.FirstVisibleRow(), first);
    // The drag began in the top row and the anchor has stayed there, out of sight by now, while
    // the caret went with the view.
    QCOMPARE(memo.AnchorPosition().Row, 0);
    QVERIFY(memo.CaretPosition().Row >= first);
}

void TMemoTest::copy_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QKeySequence>("copyKeys");
    QTest::addColumn<TMemoPosition>("from");  // Row -1: Ctrl+A selects everything
    QTest::addColumn<TMemoPosition>("to");
    QTest::addColumn<QString>("copied");

    const QKeySequence ctrlC(Qt::CTRL | Qt::Key_C);
    const QKeySequence ctrlInsert(Qt::CTRL | Qt::Key_Insert);
    // Not a position: the test presses Ctrl+A when it sees the negative row.
    const TMemoPosition all{-1, 0};
    const QStringList rows{"one", "two\tx", "three"};
    // The text is in the order shown, the last one inserted first, and the tab becomes U+2409, its
    // picture.
    QTest::newRow("Ctrl+A, Ctrl+C") << rows << ctrlC << all << all << QStringLiteral("three\ntwo\u2409x\none");
    QTest::newRow("Ctrl+A, Ctrl+Insert") << rows << ctrlInsert << all << all
                                         << QStringLiteral("three\ntwo\u2409x\none");
    QTest::newRow("empty rows copied as empty lines")
        << QStringList{"a", "", "b"} << ctrlC << all << all << QStringLiteral("b\n\na");
    // A raw carriage return or escape would be acted on, or vanish, where it is pasted. The
    // pictures are one character each, so the text keeps its length.
    QTest::newRow("control characters copied as their pictures")
        << QStringList{QStringLiteral("a\rb"), QStringLiteral("c\x1b")} << ctrlC << all << all
        << QStringLiteral("c\u241B\na\u240Db");
    // The second text is the upper row. From its column 1 come the return, "b" and "c", then the
    // break, then "xy"; the return that ends the lower row is not selected and not copied.
    QTest::newRow("part of two rows") << QStringList{QStringLiteral("xyz\r"), QStringLiteral("a\rbc")} << ctrlC
                                      << TMemoPosition{0, 1} << TMemoPosition{1, 2} << QStringLiteral("\u240Dbc\nxy");
    QTest::newRow("part of two rows, selected upwards")
        << QStringList{QStringLiteral("xyz\r"), QStringLiteral("a\rbc")} << ctrlC << TMemoPosition{1, 2}
        << TMemoPosition{0, 1} << QStringLiteral("\u240Dbc\nxy");
    // Columns 1 and 2 hold the return and the DEL, which become U+240D and U+2421.
    QTest::newRow("part of one row") << QStringList{QStringLiteral("a\r\x7f"
                                                                   "b")}
                                     << ctrlInsert << TMemoPosition{0, 1} << TMemoPosition{0, 3}
                                     << QStringLiteral("\u240D\u2421");
    // U+FFFD is no control character and is copied as it is.
    QTest::newRow("characters beyond 7 bits") << QStringList{QStringLiteral("Grüße"), QStringLiteral("\uFFFD!")}
                                              << ctrlC << all << all << QStringLiteral("\uFFFD!\nGrüße");
    // The text expected is the one init put there, so an empty selection must not empty the
    // clipboard.
    QTest::newRow("nothing selected leaves the clipboard")
        << rows << ctrlC << TMemoPosition{1, 1} << TMemoPosition{1, 1} << QStringLiteral("on the clipboard before");
}

void TMemoTest::copy()
{
    QFETCH(QStringList, inserted);
    QFETCH(QKeySequence, copyKeys);
    QFETCH(TMemoPosition, from);
    QFETCH(TMemoPosition, to);
    QFETCH(QString, copied);

    TMemo memo;
    ShowActive(memo);
    InsertAll(memo, inserted);
    NextFrame(memo);
    // Everything is selected with the keys, as a user does it; the parts are set directly.
    if (from.Row < 0) {
        QTest::keySequence(&memo, QKeySequence(Qt::CTRL | Qt::Key_A));
    } else {
        memo.SetSelection(from, to);
    }

    QTest::keySequence(&memo, copyKeys);

    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

// A copy shares the rows' budget: with the list at its budget, a selection of
// every row is not copied (the list says so, and the clipboard keeps what it
// had), while a row or two still are.
void TMemoTest::copyOfAFullListTakesWhatTheRowsLeave()
{
    TMemo memo;
    ShowActive(memo);
    const std::string row(100, 'x');
    std::size_t characters = 0;
    // Rows until copying them all would take more than the least a copy may.
    while (characters * 5 <= 2 * memo.Lines().MemoryBytes() / TMemo::kCopyShareOfBudget) {
        memo.Lines().Insert(0, row);
        // One more than the row's length, for the line break that a copy puts between rows.
        characters += row.size() + 1;
    }
    // The budget is exactly what the rows hold now, so they leave nothing over for a copy.
    memo.SetCopyBudget(memo.Lines().MemoryBytes());
    NextFrame(memo);
    QSignalSpy tooLarge(&memo, &TMemo::CopyTooLarge);
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard before"));

    QTest::keySequence(&memo, QKeySequence(Qt::CTRL | Qt::Key_A));
    QTest::keySequence(&memo, QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard before"));
    // Said once for the one attempt. Selecting everything costs no copy and so says nothing.
    QCOMPARE(tooLarge.count(), 1);

    // To the start of the second row: one row and its line break, 101 characters, small enough to
    // be copied even now.
    memo.SetSelection({0, 0}, {1, 0});
    QTest::keySequence(&memo, QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(row + "\n"));
    // Still the one signal from before, so the copy that worked did not complain.
    QCOMPARE(tooLarge.count(), 1);
}

void TMemoTest::contextMenu_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<TSelection>("selection");
    QTest::addColumn<bool>("copyEnabled");
    QTest::addColumn<bool>("selectAllEnabled");

    QTest::newRow("empty list") << QStringList{} << TSelection::None << false << false;
    // A single empty row has no text, so all of it counts as selected already and Select All has
    // nothing to offer.
    QTest::newRow("one empty row") << QStringList{""} << TSelection::None << false << false;
    QTest::newRow("nothing selected") << QStringList{"a", "b"} << TSelection::None << false << true;
    QTest::newRow("part selected") << QStringList{"a", "b"} << TSelection::Part << true << true;
    // Copy needs something selected and Select All something that is not yet, so the two swap
    // places between this case and the one with nothing selected.
    QTest::newRow("all selected") << QStringList{"a", "b"} << TSelection::All << true << false;
}

void TMemoTest::contextMenu()
{
    QFETCH(QStringList, inserted);
    QFETCH(TSelection, selection);
    QFETCH(bool, copyEnabled);
    QFETCH(bool, selectAllEnabled);

    TMemo memo;
    memo.show();
    InsertAll(memo, inserted);
    NextFrame(memo);
    Select(memo, selection);

    WithContextMenu(memo, [&](QMenu &menu) {
        const QList<QAction *> actions = menu.actions();
        QStringList texts;
        QList<bool> enabled;
        for (const QAction *action : actions) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            // Separators are recorded too, so that an index here means the same entry as in the
            // texts: 1 is Copy, 5 Select All and 7 Show Details.
            enabled << action->isEnabled();
        }
        // The six of every text list first; below a separator, the list's own.
        QCOMPARE(
            texts,
            (QStringList{"Cut", "Copy", "Paste", "Delete", "-", "Select All", "-", "Show Details", "Keep View Still"}));
        // Cut, Paste and Delete are there, as in any text field, but stay off whatever is
        // selected, because the list is read-only.
        QCOMPARE(enabled[0], false);
        QCOMPARE(enabled[1], copyEnabled);
        QCOMPARE(enabled[2], false);
        QCOMPARE(enabled[3], false);
        QCOMPARE(enabled[5], selectAllEnabled);
        QVERIFY(actions[7]->isEnabled());
        QVERIFY(actions[7]->isCheckable());
        // A new list does not show the details, and the entry's check mark says so.
        QVERIFY(!actions[7]->isChecked());
    });
}

void TMemoTest::contextMenuCommands()
{
    TMemo memo;
    memo.show();
    InsertAll(memo, {"a", "b"});
    NextFrame(memo);
    // Opens a menu of its own each time, so the entries are in the state the list has at that
    // moment. A text that is not found triggers nothing, and the comparison after it fails.
    const auto trigger = [&](const QString &text) {
        WithContextMenu(memo, [&](QMenu &menu) {
            for (QAction *action : menu.actions()) {
                if (action->text() == text) {
                    action->trigger();
                }
            }
        });
    };

    trigger(QStringLiteral("Select All"));
    QCOMPARE(memo.SelectedText(), QStringLiteral("b\na"));
    QVERIFY(memo.AllSelected());
    // Depends on the step before: without a selection Copy would be off, and triggering it would
    // do nothing.
    trigger(QStringLiteral("Copy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\na"));
}

void TMemoTest::contextMenuPlace_data()
{
    QTest::addColumn<QString>("openedBy");
    QTest::addColumn<bool>("atCaret");

    QTest::newRow("Shift+F10") << QStringLiteral("Shift+F10") << true;
    // The platform sends the Menu key as a context menu event from the
    // keyboard, with the pointer's place.
    QTest::newRow("Menu key") << QStringLiteral("Menu") << true;
    QTest::newRow("right button") << QStringLiteral("right button") << false;
}

// From the keyboard the menu opens just below the caret, from the mouse at
// the pointer; either way it is the same menu.
void TMemoTest::contextMenuPlace()
{
    QFETCH(QString, openedBy);
    QFETCH(bool, atCaret);

    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    InsertAll(memo, {"c", "bbbbbbbbbbbbbbbbbbbb", "a"});
    NextFrame(memo);
    // Well to the right in the long middle row, so that a menu at the caret, at the pointer or in
    // the view's corner would be in three different places.
    memo.SetSelection({1, 12}, {1, 12});
    QWidget *viewport = memo.viewport();
    const QPoint pointer(40, 120);
    // Taken before the menu opens, as the place to compare with.
    const QRect caret = memo.CaretRect();

    QPoint shownAt;
    QStringList texts;
    WithContextMenu(
        memo,
        [&](QMenu &menu) {
            // Read while the menu is open, since it is closed as soon as this returns.
            shownAt = menu.pos();
            for (const QAction *action : menu.actions()) {
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            }
        },
        [&] {
            // Shift+F10 is sent as a real key press, so the list has to turn it into a menu by
            // itself.
            if (openedBy == QLatin1String("Shift+F10")) {
                QTest::keyClick(&memo, Qt::Key_F10, Qt::ShiftModifier);
            } else {
                const auto reason =
                    openedBy == QLatin1String("Menu") ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse;
                QContextMenuEvent event(reason, pointer, viewport->mapToGlobal(pointer));
                // A keyboard event goes to the widget with the focus, the list, and a mouse event
                // to the viewport under the pointer. Both carry the pointer's place, so the list
                // must look at the reason to choose.
                QApplication::sendEvent(reason == QContextMenuEvent::Mouse ? viewport : &memo, &event);
            }
        });

    QCOMPARE(
        texts,
        (QStringList{"Cut", "Copy", "Paste", "Delete", "-", "Select All", "-", "Show Details", "Keep View Still"}));
    if (atCaret) {
        // QRect's bottom is the last pixel inside, so one more is the first row of pixels below
        // the caret.
        const QPoint below = viewport->mapToGlobal(QPoint(caret.left(), caret.bottom() + 1));
        // A pixel or two are allowed, counted across and down together; the pointer's place is
        // much further away.
        QVERIFY2((shownAt - below).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("menu at %1,%2, caret below at %3,%4")
                                .arg(shownAt.x())
                                .arg(shownAt.y())
                                .arg(below.x())
                                .arg(below.y())));
    } else {
        // From the mouse there is nothing to work out, so the place must be exact.
        QCOMPARE(shownAt, viewport->mapToGlobal(pointer));
    }
}

void TMemoTest::contextMenuShortcuts()
{
    TMemo memo;
    memo.show();
    InsertAll(memo, {"a", "b"});
    NextFrame(memo);

    WithContextMenu(memo, [&](QMenu &menu) {
        QStringList shortcuts;
        for (const QAction *action : menu.actions()) {
            if (!action->isSeparator()) {
                // Some platforms leave shortcuts out of context menus, so the entries have to ask
                // for them. Separators have none and are passed over.
                QVERIFY(action->isShortcutVisibleInContextMenu());
                shortcuts << action->shortcut().toString(QKeySequence::NativeText);
            }
        }
        QCOMPARE(shortcuts, (QStringList{"Ctrl+X", "Ctrl+C", "Ctrl+V", "Del", "Ctrl+A", "Ctrl+D", "ScrollLock"}));
    });
}

void TMemoTest::selectionShownOnlyWithFocus()
{
    // Pictures of the list are compared below, and a caret that blinks would make two of the same
    // state differ.
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    QWidget window;
    auto *memo = new TMemo(&window);
    // Somewhere else for the focus to go, within the same window, so that the list loses the focus
    // while the window stays active.
    auto *other = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(memo);
    layout->addWidget(other);
    ShowActive(window);
    InsertAll(*memo, {"first row", "second row"});
    NextFrame(*memo);
    // The caret at the end either way, so that only the selection differs.
    const auto drawn = [&](bool selected) {
        // Only the anchor changes: from the start of the list, or on the caret itself at the end
        // of "first row", so that nothing is selected.
        memo->SetSelection(selected ? TMemoPosition{0, 0} : TMemoPosition{1, 9}, {1, 9});
        return memo->viewport()->grab().toImage();
    };

    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
    const QImage unselected = drawn(false);
    QVERIFY(drawn(true) != unselected);
    // The menu is a popup and takes the keys while it is open, yet the list must not look as if
    // nothing were selected: Copy in that menu is about the selection.
    WithContextMenu(*memo, [&](QMenu &) { QVERIFY(memo->viewport()->grab().toImage() != unselected); });

    other->setFocus();
    QTRY_VERIFY(!memo->hasFocus());
    // Still selected, but drawn the same as without a selection.
    QCOMPARE(drawn(true), drawn(false));
    // Without the focus there is no caret either.
    QVERIFY(drawn(false) != unselected);
}

void TMemoTest::scrollPositionKept_data()
{
    QTest::addColumn<int>("scrolledTo");
    QTest::addColumn<bool>("caretAtTop");

    // At the top the view follows the newest row; further down the value stays too, but other rows
    // come under it.
    QTest::newRow("at the top") << 0 << false;
    QTest::newRow("scrolled down") << 50 << false;
    QTest::newRow("scrolled down, caret in the top row") << 50 << true;
}

void TMemoTest::scrollPositionKept()
{
    QFETCH(int, scrolledTo);
    QFETCH(bool, caretAtTop);

    TMemo memo;
    memo.resize(300, 200);
    ShowActive(memo);
    for (int i = 0; i < 200; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i));
    }
    NextFrame(memo);
    if (caretAtTop) {
        // A caret at the very start stays there as rows arrive. It must not pull the scrolled view
        // back up to it.
        memo.SetSelection({0, 0}, {0, 0});
    }
    QScrollBar *bar = memo.verticalScrollBar();
    bar->setValue(scrolledTo);
    // The text and not the number of the row, because the number is what changes when a row is put
    // in above.
    const QString topBefore = memo.Lines()[TopRow(memo)];
    const int maximumBefore = bar->maximum();

    memo.Lines().Insert(0, QStringLiteral("new"));
    NextFrame(memo);
    QCoreApplication::processEvents();

    // The value stays as it is in every case, while the range grows by the one row.
    QCOMPARE(bar->value(), scrolledTo);
    QCOMPARE(bar->maximum(), maximumBefore + 1);
    const int top = TopRow(memo);
    if (scrolledTo == 0) {
        QCOMPARE(memo.Lines()[top], QStringLiteral("new"));
    } else {
        // The rows in view moved down by one.
        QCOMPARE(memo.Lines()[top + 1], topBefore);
    }
}

void TMemoTest::scrollBarsFollowContent()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Waits for the rows and then lets the events run that showing or hiding a bar brings, before
    // asking which bars are there.
    const auto bars = [&] {
        NextFrame(memo);
        QCoreApplication::processEvents();
        return std::pair(memo.horizontalScrollBar()->isVisible(), memo.verticalScrollBar()->isVisible());
    };

    memo.Lines().Insert(0, QStringLiteral("short"));
    QCOMPARE(bars(), std::pair(false, false));

    // One row too wide for the view but only two in all, so only the horizontal bar comes.
    memo.Lines().Insert(0, QString(500, u'x'));
    QCOMPARE(bars(), std::pair(true, false));
    // The whole row can be scrolled into view, and no more.
    QScrollBar *horizontal = memo.horizontalScrollBar();
    horizontal->setValue(horizontal->maximum());
    // Position 500 is behind the last character, so this is where the caret would stand at the
    // row's end.
    const QRect end = memo.CharacterRect({0, 500});
    QVERIFY(end.right() < memo.viewport()->width());
    // Not further left than 20 pixels from the edge, so the range does not go on into empty space.
    QVERIFY(end.left() > memo.viewport()->width() - 20);

    for (int i = 0; i < 100; ++i) {
        // These go in above and push the wide row out of sight. The horizontal bar stays, as its
        // range goes by the widest row of the list and not of the view.
        memo.Lines().Insert(0, QStringLiteral("row"));
    }
    QCOMPARE(bars(), std::pair(true, true));

    memo.Lines().Clear();
    // With the rows gone, the width of the widest has to be forgotten as well.
    QCOMPARE(bars(), std::pair(false, false));
}

namespace {

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
public:
    // Watches from outside as an event filter, so the widget needs no counting of its own. Qt
    // takes the filter off when the counter is destroyed.
    explicit TPaintCounter(QWidget &widget) { widget.installEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count_;
        }
        // The event is only counted: the base class lets it pass on to the widget, which paints as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    int count_ = 0;
};

}  // namespace

// A long list that grows by a row a frame changes the vertical bar's range
// every frame, but not its thumb by a pixel: the bar is not drawn again,
// though its range follows every row. Once the thumb moves, it is.
void TMemoTest::scrollBarRepaintedOnlyWhenItLooksDifferent()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // So many rows that ten more change the proportions by a fifth of a percent, less than half a
    // pixel on a bar not 200 pixels high.
    for (int i = 0; i < 5000; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i));
    }
    NextFrame(memo);
    QScrollBar *vertical = memo.verticalScrollBar();
    QTest::qWait(50);
    // Made after the pause, so the paints of showing the window and filling the list are not
    // counted.
    const TPaintCounter paints(*vertical);

    for (int i = 0; i < 10; ++i) {
        memo.Lines().Insert(0, QStringLiteral("more"));
        NextFrame(memo);
    }
    QTest::qWait(50);
    QCOMPARE(paints.Count(), 0);
    // The bar was not drawn, but its range is right: 5000 rows and the 10 new ones, less a page.
    QCOMPARE(vertical->maximum(), 5010 - vertical->pageStep());

    // From the top to the bottom the thumb surely moves, which shows that the bar is still drawn
    // when it has to be.
    vertical->setValue(vertical->maximum());
    QVERIFY(QTest::qWaitFor([&] { return paints.Count() > 0; }));
}

void TMemoTest::growingThumbDrawnAFewTimesASecond_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("following the rows") << false;
    QTest::newRow("held still") << true;
}

// A short list that grows by a row a frame shrinks the thumb every frame, and
// moves it down too when the view is held: the bar is drawn a few times a
// second, not every frame, and once the rows stop it shows the thumb as it
// is.
void TMemoTest::growingThumbDrawnAFewTimesASecond()
{
    QFETCH(bool, held);
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Only a little more than a page, so the thumb fills much of the bar and every new row changes
    // it by more than a pixel.
    for (int i = 0; i < 20; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i));
    }
    NextFrame(memo);
    QScrollBar *vertical = memo.verticalScrollBar();
    // The first count must not include the paints that come with the bar's appearance.
    QVERIFY(QTest::qWaitFor([&] { return vertical->isVisible(); }));
    memo.SetKeptStill(held);
    QTest::qWait(50);
    const TPaintCounter paints(*vertical);

    constexpr int kFrames = 40;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kFrames; ++i) {
        memo.Lines().Insert(0, QStringLiteral("more"));
        NextFrame(memo);
        // Gives the timers a turn between the rows, so a bar that waits to be drawn gets its
        // chance.
        QTest::qWait(1);
    }
    const qint64 took = elapsed.elapsed();
    // Held still, the value goes up by one with each row so that the same rows stay in sight;
    // following, it stays at 0.
    QCOMPARE(vertical->value(), held ? kFrames : 0);
    // Long enough for the last, delayed drawing, so that it is part of the count.
    QTest::qWait(250);
    // One paint for each interval that fits into the time measured, and two more for the first one
    // and the late last one. Measured time is used, so a slow machine is allowed more.
    const int mostPaints = static_cast<int>(took / TQuietScrollBar::kRangeRepaintInterval) + 2;
    QVERIFY2(paints.Count() <= mostPaints,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.Count()).arg(took)));

    // The last change is drawn late, on a timer: waited for, not timed.
    const QRect bar(vertical->mapTo(&memo, QPoint(0, 0)), vertical->size());
    // Reads the window's pixels off the screen without causing a paint, so a bar that was never
    // brought up to date shows its old thumb here.
    const auto shown = [&] {
        return memo.screen()->grabWindow(memo.winId()).toImage().copy(bar).convertToFormat(QImage::Format_RGB32);
    };
    // A grab paints the bar afresh and so gives what it ought to look like. Both pictures are
    // brought to the same format, or they could differ without a pixel being different.
    const QImage drawn = vertical->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QTRY_COMPARE(shown(), drawn);
}

namespace {

// Settles a shown list: its first paints done, and a quiet frame after them.
void Settle(TMemo &memo)
{
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Waits for the first paint as well as for the rows, since a list with no rows waiting may not
    // have been drawn yet.
    QVERIFY(QTest::qWaitFor([&] { return memo.PaintCount() > 0 && !memo.RowsPending(); }));
    // Several frames pass with nothing to do, so the next row does not have to wait for a frame
    // that has just been used.
    QTest::qWait(50);
}

// The window as it is on the screen, without painting it again.
QImage OnScreen(TMemo &memo)
{
    // Asking the widget for a picture would draw it anew and hide what the tests that use this are
    // after.
    return memo.screen()->grabWindow(memo.winId()).toImage();
}

}  // namespace

// Ten thousand rows that arrive within one frame are drawn together.
void TMemoTest::burstPaintedOnce()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    Settle(memo);
    // Counted from here, after the first paints are done, so only those the burst causes are in
    // the difference.
    const std::uint64_t before = memo.PaintCount();

    for (int i = 0; i < 10000; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row %1").arg(i));
    }
    QVERIFY(QTest::qWaitFor([&] { return memo.PaintCount() > before; }));
    // The first paint has come; this leaves time for more of them, which would be one too many.
    QTest::qWait(100);

    // Two and not one, because the scroll bar that appears with the second page can bring a paint
    // of its own.
    QVERIFY2(memo.PaintCount() - before <= 2, qPrintable(QString::number(memo.PaintCount() - before)));
    QCOMPARE(memo.Lines()[TopRow(memo)], QStringLiteral("row 9999"));
    // All the rows are in the range although only the newest page was ever drawn.
    QCOMPARE(memo.verticalScrollBar()->maximum(), 10000 - memo.verticalScrollBar()->pageStep());
}

namespace {

// When each paint event of a widget comes, in milliseconds since it began.
class TPaintTimes : public QObject {
public:
    explicit TPaintTimes(QWidget &widget)
    {
        // Started before the filter is in place, so a time can be read for the first event
        // already.
        clock_.start();
        widget.installEventFilter(this);
    }
    const std::vector<double> &Times() const { return times_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Kept with fractions: a frame at 60 Hz is 16.67 ms, and whole milliseconds would blur
            // the difference that is looked for.
            times_.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    std::vector<double> times_;
};

}  // namespace

// Rows that come every millisecond are drawn a frame apart at the closest,
// so never more often in a second than the display refreshes.
void TMemoTest::streamPaintedNoFasterThanTheDisplay()
{
    TMemo memo;
    memo.resize(300, 200);
    // Already past a page, so that the bar that comes with the second
    // page does not bring a paint of its own.
    for (int i = 0; i < 100; ++i) {
        memo.Lines().Insert(0, QStringLiteral("before"));
    }
    // The caret's blink brings paints of its own.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    // Puts the setting back however the test ends, also when a failed check returns early.
    const auto restoreFlash = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
    memo.show();
    Settle(memo);
    const TPaintTimes paints(*memo.viewport());
    int sent = 0;
    QTimer stream;
    // The rows should come much faster than the frames, so the timer is asked to keep to its
    // millisecond.
    stream.setTimerType(Qt::PreciseTimer);
    QObject::connect(
        &stream, &QTimer::timeout, &memo, [&] { memo.Lines().Insert(0, QStringLiteral("row %1").arg(sent++)); });
    stream.start(1);
    // A few gaps to look at, however long a busy machine keeps the frames.
    QTest::qWait(600);
    // Three paints make two gaps, the least worth comparing; the long limit only matters on a
    // machine that is very busy.
    QTRY_VERIFY_WITH_TIMEOUT(paints.Times().size() >= 3, 30000);
    // No more rows from here on, and no events are handled below, so the times do not grow while
    // they are read.
    stream.stop();

    const std::vector<double> &times = paints.Times();
    // At 60 Hz this is 16.67 ms. An interval cut down to 16 would draw up to 62 times a second.
    const double frame = 1000 / memo.screen()->refreshRate();
    // Whole milliseconds that add up to less than a frame would let a
    // stream be drawn more often than the display shows it.
    QVERIFY2(memo.FrameInterval() >= frame, qPrintable(QString::number(memo.FrameInterval())));
    // The clock here and the list's own differ by the few microseconds
    // between this filter and the paint.
    constexpr double kClockSlack = 0.1;
    // Starts at the second paint, as each is compared with the one before it.
    for (std::size_t i = 1; i < times.size(); ++i) {
        QVERIFY2(times[i] - times[i - 1] >= frame - kClockSlack,
                 qPrintable(
                     QStringLiteral("%1 ms between paints, a frame is %2 ms").arg(times[i] - times[i - 1]).arg(frame)));
    }
}

// After a quiet frame, a single row is drawn without waiting for more.
void TMemoTest::singleRowPaintedSoon()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    Settle(memo);
    const std::uint64_t before = memo.PaintCount();

    memo.Lines().Insert(0, QStringLiteral("alone"));

    // A generous limit for a slow machine. That no further row comes is the point: the paint must
    // not depend on one.
    QVERIFY(QTest::qWaitFor([&] { return memo.PaintCount() > before; }, 5000));
    // The paint that came has the row in it, not left over for a later frame.
    QVERIFY(!memo.RowsPending());
    QCOMPARE(memo.Lines()[TopRow(memo)], QStringLiteral("alone"));
}

// A frame has taken rows in and its paint is still to come: rows that
// arrive meanwhile wait for the next frame instead of bringing a second
// paint close behind.
void TMemoTest::rowsBeforeAFramesPaintWaitForTheNextFrame()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    Settle(memo);
    QElapsedTimer steps;
    steps.start();
    memo.Lines().Insert(0, QStringLiteral("first"));
    // The frame's own call, without the paint it asks for.
    QCoreApplication::sendPostedEvents(&memo, QEvent::MetaCall);
    // After a quiet time the row is taken in at once, by the call just delivered.
    QVERIFY(!memo.RowsPending());
    memo.Lines().Insert(0, QStringLiteral("close behind"));
    // If the second row had queued a call for at once too, it would be taken in here, and the
    // check below would find nothing waiting.
    QCoreApplication::sendPostedEvents(&memo, QEvent::MetaCall);
    // The checks hold only while the frame is young. If this much time has gone by, the next frame
    // may rightly have begun, and the result would say nothing.
    if (steps.elapsed() >= memo.FrameInterval() / 2) {
        QSKIP("the machine stalled for most of a frame between the steps");
    }
    QVERIFY(memo.RowsPending());
    // Waiting must not become forgetting: the next frame comes without another row to start it.
    QVERIFY(QTest::qWaitFor([&] { return !memo.RowsPending(); }, 5000));
    QCOMPARE(memo.Lines()[TopRow(memo)], QStringLiteral("close behind"));
}

namespace {

// What the rows in sight show besides their text.
enum class TRowsLook {
    Plain,
    // The gutter of each row's time and connection.
    Details,
    // Find marks in the text and the gutter, and tinted rows.
    Marked,
    // A filter that, while rows come in at the top, also finds older rows
    // below the last one shown.
    FilterFindsBelow,
};

// Marks "row" in every row and the connection in its gutter, and tints every
// third row.
class TMarks : public TRowHighlights, public TRowTints {
public:
    // The range runs from its start up to, but not including, its end: columns 0 to 2. It goes by
    // place and not by text, so the rows that start with "new" are marked as well.
    void TextMatches(std::size_t /*stored*/, std::vector<TTextRange> &out) const override { out.push_back({0, 3}); }
    void DetailsMatches(std::size_t /*stored*/, std::vector<TTextRange> &out) const override
    {
        out.push_back({14, 16});
    }
    bool Tint(std::size_t stored, const QPalette & /*palette*/, QColor &colour) const override
    {
        // Partly transparent, so a strip drawn twice over old pixels would come out darker and be
        // noticed.
        colour = QColor(120, 200, 255, 90);
        // Goes by the stored number, which a row keeps as others arrive above it, so the tint has
        // to travel down with its row.
        return stored % 3 == 0;
    }
};

// The filter's side of the rows: every row that arrives matches.
class TEveryArrivalMatches : public TMemoLinesObserver {
public:
    explicit TEveryArrivalMatches(TMatchingRows &rows) : rows_(rows) {}
    // Called as a row arrives, so the filter has it before the list shows its next frame.
    void RowAdded(std::size_t stored) override { rows_.AddArrived(stored); }
    void RowsCleared() override { rows_.Clear(); }
    // Passes on the first stored number that is kept; the filter lets go of everything below it.
    void OldestRowsDropped(std::size_t first) override { rows_.DropBelow(first); }

private:
    TMatchingRows &rows_;
};

}  // namespace

Q_DECLARE_METATYPE(TRowsLook)

void TMemoTest::movedPixelsMatchRepaint_data()
{
    QTest::addColumn<int>("scrolledTo");
    QTest::addColumn<int>("rowsPerFrame");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<TRowsLook>("look");

    const TRowsLook plain = TRowsLook::Plain;
    QTest::newRow("at the top, one row a frame") << 0 << 1 << false << false << plain;
    QTest::newRow("at the top, three rows a frame") << 0 << 3 << false << false << plain;
    // More new rows than the view has room for, so nothing that was on the screen is still there
    // to be moved.
    QTest::newRow("at the top, more than fit") << 0 << 40 << false << false << plain;
    // The caret stays at the start while its old row moves down, so its picture must not be
    // carried along with the pixels.
    QTest::newRow("at the top, caret at the start") << 0 << 2 << true << false << plain;
    QTest::newRow("at the top, selection shown") << 0 << 3 << true << true << plain;
    QTest::newRow("at the top, details shown") << 0 << 3 << true << false << TRowsLook::Details;
    QTest::newRow("at the top, details and selection") << 0 << 2 << true << true << TRowsLook::Details;
    QTest::newRow("at the top, marks and tints") << 0 << 3 << false << true << TRowsLook::Marked;
    QTest::newRow("at the top, details, marks and tints") << 0 << 2 << true << false << TRowsLook::Marked;
    // Here the rows change at both ends at once: two come in above, and one is found below.
    QTest::newRow("filtered, older rows found below") << 0 << 2 << true << false << TRowsLook::FilterFindsBelow;
    // Scrolled down, the new rows stay out of sight, but those in view still move down by one and
    // the row above comes in.
    QTest::newRow("scrolled down, one row a frame") << 20 << 1 << false << false << plain;
    QTest::newRow("scrolled down, three rows a frame") << 20 << 3 << true << false << plain;
    QTest::newRow("scrolled down, selection shown") << 20 << 2 << true << true << TRowsLook::Details;
}

// New rows move the rows in sight down by moving their pixels; what is on
// the screen then is what a full repaint draws. The screen is read as it is:
// a grab of the widget would paint it afresh.
void TMemoTest::movedPixelsMatchRepaint()
{
    QFETCH(int, scrolledTo);
    QFETCH(int, rowsPerFrame);
    QFETCH(bool, focused);
    QFETCH(bool, selected);
    QFETCH(TRowsLook, look);

    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    TMemo memo;
    memo.resize(300, 200);
    if (focused) {
        ShowActive(memo);
    } else {
        memo.show();
    }
    // The time comes from the number of rows there already, read before the insert, so every row
    // has one of its own. The connection is chosen by the caller.
    const auto insert = [&memo](const QString &text, int connection) {
        // Whole seconds apart, so that the gutter's times differ.
        const TRowStore::TRowDetails details{
            std::int64_t{1'700'000'000'000'000} + std::int64_t{memo.Lines().Count()} * 1'001'000,
            static_cast<std::uint32_t>(connection)};
        memo.Lines().Insert(0, text.toStdString(), details);
    };
    for (int i = 0; i < 60; ++i) {
        // The tab and the \x01 are drawn as boxes, and the tail of none to six "w" gives rows of
        // different width, so a row moved to a wrong place does not look like its neighbour.
        insert(QStringLiteral("row %1 \t\x01 %2").arg(i).arg(QString(i % 7, u'w')), 1 + i % 3);
    }
    NextFrame(memo);
    TMarks marks;
    TMatchingRows filter;
    TEveryArrivalMatches filterWatch(filter);
    // The filter found four of the older rows so far, and looks further down
    // with every frame.
    std::size_t foundBelow = 45;
    if (look == TRowsLook::FilterFindsBelow) {
        // The 60 rows inserted so far, 0 to 59, are the scan's; whatever is stored from 60 on
        // counts as an arrival.
        filter.Reset(memo.Lines().Store().Count());
        // From the newest down, the order a scan finds them in. The next ones added go on below
        // 45.
        for (const std::size_t stored : {std::size_t{59}, std::size_t{55}, std::size_t{50}, foundBelow}) {
            filter.AddScanned(stored);
        }
        // In place before the new rows come, or the filter would not hear of them.
        memo.SetRowWatcher(&filterWatch);
        memo.SetHeldByFind(true);
        memo.SetRowFilter(&filter);
    }
    // The marks include a range in the gutter, which can be seen only while the details are shown.
    memo.SetDetailsShown(look == TRowsLook::Details || look == TRowsLook::Marked);
    if (look == TRowsLook::Marked) {
        memo.SetHighlights(&marks);
        memo.SetRowTints(&marks);
    }
    // The bar's range has to take in the rows before the view can be scrolled to one of them.
    NextFrame(memo);
    memo.verticalScrollBar()->setValue(scrolledTo);
    if (selected) {
        // Two and three rows below the top of the view, so the selection is in sight at first and
        // moves down with the rows.
        memo.SetSelection({scrolledTo + 2, 1}, {scrolledTo + 3, 4});
    }
    Settle(memo);

    for (int frame = 0; frame < 4; ++frame) {
        const std::uint64_t before = memo.PaintCount();
        for (int i = 0; i < rowsPerFrame; ++i) {
            insert(QStringLiteral("new %1.%2").arg(frame).arg(i), 2);
        }
        if (look == TRowsLook::FilterFindsBelow) {
            // The four frames find 40, 35, 30 and 25, each below the one before and all of them
            // older than the arrivals.
            foundBelow -= 5;
            filter.AddScanned(foundBelow);
            // The arrivals reach the list by themselves, but a row added to the filter by the scan
            // does not, so the list is told.
            memo.ShownRowsChanged();
        }
        QVERIFY(QTest::qWaitFor([&] { return memo.PaintCount() > before; }));
        QCoreApplication::processEvents();
        // The view has not been scrolled by the new rows, so the pictures compared are of the same
        // place.
        QCOMPARE(memo.FirstVisibleRow(), scrolledTo);
        // Taken before the repaint below, which replaces the moved pixels on the screen.
        const QImage moved = OnScreen(memo);
        // Draws the whole view at once and anew. Any strip that was moved wrongly or left out now
        // differs from the picture taken before.
        memo.viewport()->repaint();
        QCOMPARE(OnScreen(memo), moved);
    }
    // The filter and its watcher were declared after the list and so are destroyed before it. The
    // list lets go of them while they still exist.
    memo.SetRowFilter(nullptr);
    memo.SetRowWatcher(nullptr);
}

// Widgets, the clipboard and the screen need the full application, not the one without a display.
QTEST_MAIN(TMemoTest)
#include "MemoTest.moc"
