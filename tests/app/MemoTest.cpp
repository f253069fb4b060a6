// The received-data list: insert at the top, clear, read-only use, copying,
// its context menu and how it scrolls.

#include "Memo.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Lets the list close the edit block of the current turn.
void NextTurn()
{
    QCoreApplication::processEvents();
}

void InsertAll(TMemo &memo, const QStringList &rows)
{
    for (const QString &row : rows) {
        memo.Lines().Insert(0, row);
    }
}

QStringList Rows(const TMemo &memo)
{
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

// How many lines the row is drawn on.
int DrawnLineCount(const TMemo &memo, int row)
{
    const QTextBlock block = memo.document()->findBlockByNumber(row);
    memo.document()->documentLayout()->blockBoundingRect(block);  // lays the block out
    return block.layout()->lineCount();
}

void ShowActive(QWidget &widget)
{
    widget.show();
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
}

// Opens the list's context menu, hands it to examine while it is open, then
// closes it.
void WithContextMenu(TMemo &memo, const std::function<void(QMenu &)> &examine)
{
    bool seen = false;
    QTimer::singleShot(0, &memo, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu != nullptr) {
            seen = true;
            examine(*menu);
            menu->close();
        }
    });
    const QPoint position(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, memo.viewport()->mapToGlobal(position));
    QApplication::sendEvent(memo.viewport(), &event);
    QVERIFY2(seen, "no context menu was shown");
}

enum class TSelection { None, Part, All };

void Select(TMemo &memo, TSelection selection)
{
    QTextCursor cursor = memo.textCursor();
    cursor.setPosition(0);
    if (selection == TSelection::Part) {
        cursor.setPosition(1, QTextCursor::KeepAnchor);
    } else if (selection == TSelection::All) {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    memo.setTextCursor(cursor);
}

}  // namespace

Q_DECLARE_METATYPE(TSelection)

class TMemoTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void insertAtTop_data();
    void insertAtTop();
    void drawnText_data();
    void drawnText();
    void clear_data();
    void clear();
    void insertionsOfOneTurnShowOnTheNext();

    void userCannotChangeText_data();
    void userCannotChangeText();
    void keyboardSelects();
    void copy_data();
    void copy();
    void contextMenu_data();
    void contextMenu();
    void contextMenuCommands();
    void selectionShownOnlyWithFocus();

    void scrollPositionKept_data();
    void scrollPositionKept();
    void scrollBarsFollowContent();
};

void TMemoTest::init()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard before"));
}

void TMemoTest::insertAtTop_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QStringList>("rows");  // top first

    QTest::newRow("newest at the top") << QStringList{"first", "second", "third"}
                                       << QStringList{"third", "second", "first"};
    QTest::newRow("NUL removed") << QStringList{QStringLiteral("\0a\0b\0")} << QStringList{"ab"};
    QTest::newRow("NULs only give an empty row") << QStringList{QStringLiteral("\0\0"), "x"} << QStringList{"x", ""};
    QTest::newRow("empty first row stays a row") << QStringList{"", "x"} << QStringList{"x", ""};
    QTest::newRow("empty rows only") << QStringList{"", "", ""} << QStringList{"", "", ""};
    QTest::newRow("blanks and words kept")
        << QStringList{"  a  ", "Split x;y", "   "} << QStringList{"   ", "Split x;y", "  a  "};
    const QStringList controls{QStringLiteral("a\rb"),
                               QStringLiteral("c\r"),
                               QStringLiteral("\nd\r\n"),
                               QStringLiteral("\x1b[0m\x7f\v\f\t"),
                               QStringLiteral("e\u2028f\u2029g"),
                               QStringLiteral("\uFDD0h\uFDD1"),
                               QStringLiteral("Gr\uFFFD\uFFFDn"),
                               QStringLiteral("\u0085i")};
    QTest::newRow("control characters stay in their row") << controls << Reversed(controls);
}

void TMemoTest::insertAtTop()
{
    QFETCH(QStringList, inserted);
    QFETCH(QStringList, rows);

    TMemo memo;
    InsertAll(memo, inserted);
    NextTurn();

    QCOMPARE(memo.Lines().Count(), rows.size());
    QCOMPARE(Rows(memo), rows);
    QCOMPARE(memo.document()->blockCount(), std::max<qsizetype>(rows.size(), 1));
    for (int row = 0; row < rows.size(); ++row) {
        QCOMPARE(DrawnLineCount(memo, row), 1);
    }
}

void TMemoTest::drawnText_data()
{
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("drawn");

    QTest::newRow("printable text as it is") << QStringLiteral("~ Ok \uFFFD") << QStringLiteral("~ Ok \uFFFD");
    QTest::newRow("tab as a tab stop") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("CR and LF") << QStringLiteral("a\rb\nc") << QStringLiteral("a\u240Db\u240Ac");
    QTest::newRow("other C0 controls") << QStringLiteral("\x01\x1b\x1f") << QStringLiteral("\u2401\u241B\u241F");
    QTest::newRow("DEL") << QStringLiteral("\x7f") << QStringLiteral("\u2421");
    QTest::newRow("line and paragraph separators") << QStringLiteral("\u2028\u2029") << QStringLiteral("\u2424\u2424");
    QTest::newRow("frame marks") << QStringLiteral("\uFDD0\uFDD1") << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("NUL dropped, not drawn") << QStringLiteral("\0a\0") << QStringLiteral("a");
}

void TMemoTest::drawnText()
{
    QFETCH(QString, inserted);
    QFETCH(QString, drawn);

    TMemo memo;
    memo.Lines().Insert(0, QStringLiteral("below"));
    memo.Lines().Insert(0, inserted);
    NextTurn();

    QCOMPARE(memo.document()->blockCount(), 2);
    QCOMPARE(memo.document()->firstBlock().text(), drawn);
    QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("below"));
    QCOMPARE(DrawnLineCount(memo, 0), 1);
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
    NextTurn();
    Select(memo, selection);
    QSignalSpy changes(memo.document(), &QTextDocument::contentsChanged);

    memo.Lines().Clear();
    NextTurn();

    QCOMPARE(memo.Lines().Count(), 0);
    QVERIFY(memo.document()->isEmpty());
    QCOMPARE(memo.textCursor().position(), 0);
    QVERIFY(!memo.textCursor().hasSelection());
    if (inserted.isEmpty()) {
        QCOMPARE(changes.count(), 0);  // clearing an empty list changes nothing
    }

    // The list works as before, with nothing left of the old rows.
    memo.Lines().Insert(0, QStringLiteral("x"));
    memo.Lines().Insert(0, QStringLiteral("y"));
    NextTurn();
    QCOMPARE(Rows(memo), (QStringList{"y", "x"}));
    QCOMPARE(memo.document()->toPlainText(), QStringLiteral("y\nx"));
    QVERIFY(!memo.document()->isUndoRedoEnabled());
}

void TMemoTest::insertionsOfOneTurnShowOnTheNext()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QSignalSpy changes(memo.document(), &QTextDocument::contentsChange);

    // The rows of one turn reach the view together, on the next turn.
    for (const QString &row : QStringList{"a", "b", "c"}) {
        memo.Lines().Insert(0, row);
    }
    QCOMPARE(Rows(memo), (QStringList{"c", "b", "a"}));
    QCOMPARE(changes.count(), 0);
    NextTurn();
    QCOMPARE(changes.count(), 1);
    QCOMPARE(memo.document()->toPlainText(), QStringLiteral("c\nb\na"));

    // Every later turn shows its own rows.
    for (int turn = 2; turn <= 4; ++turn) {
        memo.Lines().Insert(0, QString::number(turn));
        NextTurn();
        QCOMPARE(changes.count(), turn);
    }

    // Insert, clear and insert again within one turn.
    memo.Lines().Insert(0, QStringLiteral("x"));
    memo.Lines().Clear();
    memo.Lines().Insert(0, QStringLiteral("y"));
    memo.Lines().Insert(0, QStringLiteral("z"));
    QCOMPARE(Rows(memo), (QStringList{"z", "y"}));
    NextTurn();
    QCOMPARE(memo.document()->toPlainText(), QStringLiteral("z\ny"));
    QCOMPARE(memo.verticalScrollBar()->maximum(), 0);
    QCOMPARE(memo.cursorForPosition(QPoint(5, 5)).block().text(), QStringLiteral("z"));
}

void TMemoTest::userCannotChangeText_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<TSelection>("selection");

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
    NextTurn();
    Select(memo, selection);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

    QTest::keySequence(&memo, keys);
    NextTurn();

    QCOMPARE(Rows(memo), (QStringList{"two", "one"}));
    QCOMPARE(memo.document()->toPlainText(), QStringLiteral("two\none"));
}

void TMemoTest::keyboardSelects()
{
    TMemo memo;
    ShowActive(memo);
    InsertAll(memo, {"alpha", "beta"});
    NextTurn();

    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo.textCursor().selectedText(), QStringLiteral("beta"));
    QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo.textCursor().selectedText(), QStringLiteral("beta\u2029alpha"));
    QTest::keyClick(&memo, Qt::Key_Right);
    QVERIFY(!memo.textCursor().hasSelection());
}

void TMemoTest::copy_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QKeySequence>("copyKeys");
    QTest::addColumn<int>("from");  // -1: Ctrl+A selects everything
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("copied");

    const QKeySequence ctrlC(Qt::CTRL | Qt::Key_C);
    const QKeySequence ctrlInsert(Qt::CTRL | Qt::Key_Insert);
    const QStringList rows{"one", "two\tx", "three"};
    QTest::newRow("Ctrl+A, Ctrl+C") << rows << ctrlC << -1 << -1 << QStringLiteral("three\ntwo\tx\none");
    QTest::newRow("Ctrl+A, Ctrl+Insert") << rows << ctrlInsert << -1 << -1 << QStringLiteral("three\ntwo\tx\none");
    QTest::newRow("empty rows copied as empty lines")
        << QStringList{"a", "", "b"} << ctrlC << -1 << -1 << QStringLiteral("b\n\na");
    QTest::newRow("control characters copied as received")
        << QStringList{QStringLiteral("a\rb"), QStringLiteral("c\x1b")} << ctrlC << -1 << -1
        << QStringLiteral("c\x1b\na\rb");
    // Rows "a\rbc" and "xyz\r": from "\rbc" in the top row to "xy" below.
    QTest::newRow("part of two rows") << QStringList{QStringLiteral("xyz\r"), QStringLiteral("a\rbc")} << ctrlC << 1
                                      << 7 << QStringLiteral("\rbc\nxy");
    QTest::newRow("part of one row") << QStringList{QStringLiteral("a\r\x7f"
                                                                   "b")}
                                     << ctrlInsert << 1 << 3 << QStringLiteral("\r\x7f");
}

void TMemoTest::copy()
{
    QFETCH(QStringList, inserted);
    QFETCH(QKeySequence, copyKeys);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, copied);

    TMemo memo;
    ShowActive(memo);
    InsertAll(memo, inserted);
    NextTurn();
    if (from < 0) {
        QTest::keySequence(&memo, QKeySequence(Qt::CTRL | Qt::Key_A));
    } else {
        QTextCursor cursor = memo.textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        memo.setTextCursor(cursor);
    }

    QTest::keySequence(&memo, copyKeys);

    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void TMemoTest::contextMenu_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<TSelection>("selection");
    QTest::addColumn<bool>("copyEnabled");
    QTest::addColumn<bool>("selectAllEnabled");

    QTest::newRow("empty list") << QStringList{} << TSelection::None << false << false;
    QTest::newRow("one empty row") << QStringList{""} << TSelection::None << false << false;
    QTest::newRow("nothing selected") << QStringList{"a", "b"} << TSelection::None << false << true;
    QTest::newRow("part selected") << QStringList{"a", "b"} << TSelection::Part << true << true;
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
    NextTurn();
    Select(memo, selection);

    WithContextMenu(memo, [&](QMenu &menu) {
        const QList<QAction *> actions = menu.actions();
        QStringList texts;
        QList<bool> enabled;
        for (const QAction *action : actions) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            enabled << action->isEnabled();
        }
        QCOMPARE(texts, (QStringList{"Cut", "Copy", "Paste", "Delete", "-", "Select All"}));
        QCOMPARE(enabled[0], false);
        QCOMPARE(enabled[1], copyEnabled);
        QCOMPARE(enabled[2], false);
        QCOMPARE(enabled[3], false);
        QCOMPARE(enabled[5], selectAllEnabled);
    });
}

void TMemoTest::contextMenuCommands()
{
    TMemo memo;
    memo.show();
    InsertAll(memo, {"a", "b"});
    NextTurn();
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
    QCOMPARE(memo.textCursor().selectedText(), QStringLiteral("b\u2029a"));
    trigger(QStringLiteral("Copy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\na"));
}

void TMemoTest::selectionShownOnlyWithFocus()
{
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    QWidget window;
    auto *memo = new TMemo(&window);
    auto *other = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(memo);
    layout->addWidget(other);
    ShowActive(window);
    InsertAll(*memo, {"first row", "second row"});
    NextTurn();
    // The caret at the end either way, so that only the selection differs.
    const auto drawn = [&](bool selected) {
        QTextCursor cursor = memo->textCursor();
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::End, selected ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        memo->setTextCursor(cursor);
        return memo->grab().toImage();
    };

    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
    const QImage unselected = drawn(false);
    QVERIFY(drawn(true) != unselected);
    WithContextMenu(*memo, [&](QMenu &) { QVERIFY(memo->grab().toImage() != unselected); });

    other->setFocus();
    QTRY_VERIFY(!memo->hasFocus());
    QCOMPARE(drawn(true), drawn(false));
}

void TMemoTest::scrollPositionKept_data()
{
    QTest::addColumn<int>("scrolledTo");
    QTest::addColumn<bool>("caretAtTop");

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
    NextTurn();
    if (caretAtTop) {
        memo.moveCursor(QTextCursor::Start);
    }
    QScrollBar *bar = memo.verticalScrollBar();
    bar->setValue(scrolledTo);
    const QPoint topLeft(5, 5);
    const QString topBefore = memo.cursorForPosition(topLeft).block().text();
    const int maximumBefore = bar->maximum();

    memo.Lines().Insert(0, QStringLiteral("new"));
    NextTurn();
    QCoreApplication::processEvents();

    QCOMPARE(bar->value(), scrolledTo);
    QCOMPARE(bar->maximum(), maximumBefore + 1);
    const QString topAfter = memo.cursorForPosition(topLeft).block().text();
    if (scrolledTo == 0) {
        QCOMPARE(topAfter, QStringLiteral("new"));
    } else {
        // The rows in view moved down by one.
        QCOMPARE(memo.cursorForPosition(topLeft).block().next().text(), topBefore);
    }
}

void TMemoTest::scrollBarsFollowContent()
{
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const auto bars = [&] {
        NextTurn();
        QCoreApplication::processEvents();
        return std::pair(memo.horizontalScrollBar()->isVisible(), memo.verticalScrollBar()->isVisible());
    };

    memo.Lines().Insert(0, QStringLiteral("short"));
    QCOMPARE(bars(), std::pair(false, false));

    memo.Lines().Insert(0, QString(500, u'x'));
    QCOMPARE(bars(), std::pair(true, false));
    QCOMPARE(DrawnLineCount(memo, 0), 1);

    for (int i = 0; i < 100; ++i) {
        memo.Lines().Insert(0, QStringLiteral("row"));
    }
    QCOMPARE(bars(), std::pair(true, true));

    memo.Lines().Clear();
    QCOMPARE(bars(), std::pair(false, false));
}

QTEST_MAIN(TMemoTest)
#include "MemoTest.moc"
