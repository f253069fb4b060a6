// The list as a screen reader sees it: a read-only text whose text is the
// row under the caret, with the caret and the selection on it, which the
// reader can move and select along.
#include <vintrel_list/Memo.h>
#include "MemoAccessible.h"
#include "WidgetTesting.h"

#include <QAccessible>
#include <QTest>

#include <utility>

class TMemoAccessibleTest : public QObject {
    Q_OBJECT

private slots:
    void textIsTheCaretRow();
};

void TMemoAccessibleTest::textIsTheCaretRow()
{
    TMemo memo;
    memo.resize(400, 300);
    ShowActive(memo);

    int start = -1;
    int end = -1;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::EditableText);
    QVERIFY(list->state().readOnly);
    QVERIFY(list->state().focusable);

    QAccessibleTextInterface *text = list->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 0);
    memo.Lines().Insert(0, QStringLiteral("older row"));
    memo.Lines().Insert(0, QStringLiteral("newest row"));
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("newest row"));
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(text->selectionCount(), 0);
    QCOMPARE(text->textAtOffset(3, QAccessible::WordBoundary, &start, &end), QStringLiteral("newest"));

    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("older row"));
    QCOMPARE(text->cursorPosition(), 2);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, 2));
    QCOMPARE(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end), QStringLiteral("older row"));

    // A screen reader can move the caret and select along the row.
    text->setSelection(0, 6, 9);
    QCOMPARE(memo.SelectedText(), QStringLiteral("row"));
    text->setCursorPosition(1);
    QCOMPARE(memo.CaretPosition(), (TMemoPosition{1, 1}));
    QVERIFY(!memo.HasSelection());
    const QRect character = text->characterRect(1);
    QVERIFY(character.isValid());
    QCOMPARE(text->offsetAtPoint(character.center()), 1);
}

QTEST_MAIN(TMemoAccessibleTest)
#include "MemoAccessibleTest.moc"
