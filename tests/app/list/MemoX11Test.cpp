// The list in a real window on an X server: the mouse drags across three
// rows as a user's would, Ctrl+C copies them, and the clipboard and the
// primary selection hold them; a triple-click selects a row, and the Menu
// key and Shift+F10 open the context menu at the caret. Run under Xvfb by
// memo_x11.sh.

#include <vintrel_list/MatchingRows.h>
#include <vintrel_list/Memo.h>
#include "WidgetTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

QStringList MoveTo(const TMemo &memo, TMemoPosition position)
{
    const QRect rect = memo.CharacterRect(position);
    const QPoint global = memo.viewport()->mapToGlobal(QPoint(rect.left() + 1, rect.center().y()));
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

}  // namespace

class TMemoX11Test : public QObject {
    Q_OBJECT

private slots:
    void dragAcrossThreeRowsAndCopy();
    void tripleClickAndMenuKeys();
    void primarySelectionEmptyOnceRowsChange_data();
    void primarySelectionEmptyOnceRowsChange();
};

void TMemoX11Test::dragAcrossThreeRowsAndCopy()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TMemo memo;
    memo.resize(400, 200);
    memo.show();
    memo.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (const char *row : {"oldest row", "third row", "second row", "first row"}) {
        memo.Lines().Insert(0, QString::fromLatin1(row));
    }
    QTRY_VERIFY(!memo.RowsPending());

    // From "row" in the top row to "second" two rows down, with pauses so
    // that the motion arrives as a drag.
    QStringList drag = MoveTo(memo, {0, 6});
    drag << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mousedown") << QStringLiteral("1");
    drag << MoveTo(memo, {1, 3}) << QStringLiteral("sleep") << QStringLiteral("0.2");
    drag << MoveTo(memo, {2, 5}) << QStringLiteral("sleep") << QStringLiteral("0.2");
    drag << QStringLiteral("mouseup") << QStringLiteral("1");
    XdoTool(drag);
    QTRY_COMPARE(memo.SelectedText(), QStringLiteral("row\nsecond row\nthird"));
    QTRY_VERIFY(memo.hasFocus());

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    XdoTool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("row\nsecond row\nthird"));
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("row\nsecond row\nthird"));
}

void TMemoX11Test::tripleClickAndMenuKeys()
{
    TMemo memo;
    memo.resize(400, 200);
    memo.show();
    memo.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (const char *row : {"third row", "second row", "first row"}) {
        memo.Lines().Insert(0, QString::fromLatin1(row));
    }
    QTRY_VERIFY(!memo.RowsPending());

    XdoTool(MoveTo(memo, {1, 3}) << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("3")
                                 << QStringLiteral("--delay") << QStringLiteral("60") << QStringLiteral("1"));
    QTRY_COMPARE(memo.SelectedText(), QStringLiteral("second row"));

    // The pointer far from the caret, so that the menu shows which it follows.
    memo.SetSelection({2, 5}, {2, 5});
    const QRect caret = memo.CaretRect();
    const QPoint below = memo.viewport()->mapToGlobal(QPoint(caret.left(), caret.bottom() + 1));
    const QPoint pointer = memo.viewport()->mapToGlobal(QPoint(300, 20));
    XdoTool({QStringLiteral("mousemove"), QString::number(pointer.x()), QString::number(pointer.y())});
    for (const QString &keys : {QStringLiteral("Menu"), QStringLiteral("shift+F10")}) {
        QPoint shownAt;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &memo, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu != nullptr && menu->isVisible()) {
                shownAt = menu->pos();
                menu->close();
            }
        });
        watch.start(20);
        XdoTool({QStringLiteral("key"), keys});
        QTRY_VERIFY2(!shownAt.isNull(), qPrintable(keys));
        QVERIFY2((shownAt - below).manhattanLength() <= 2, qPrintable(keys));
    }
}

void TMemoX11Test::primarySelectionEmptyOnceRowsChange_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("Clear list") << true;
    QTest::newRow("a filter") << false;
}

// The primary selection is put together only when another program asks: by
// then the rows it named may be gone, or others may stand where they stood.
void TMemoX11Test::primarySelectionEmptyOnceRowsChange()
{
    QFETCH(bool, clear);
    TMemo memo;
    memo.resize(400, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (const char *row : {"third row", "second row", "first row"}) {
        memo.Lines().Insert(0, QString::fromLatin1(row));
    }
    QTRY_VERIFY(!memo.RowsPending());
    memo.SelectAll();
    QClipboard *clipboard = QGuiApplication::clipboard();
    QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("first row\nsecond row\nthird row"));

    TMatchingRows firstAndThird;
    if (clear) {
        memo.Lines().Clear();
        memo.Lines().Insert(0, QStringLiteral("after the clear"));
        QTRY_VERIFY(!memo.RowsPending());
    } else {
        // Both ends of the selection still shown, the row between them not.
        firstAndThird.Reset(memo.Lines().Count());
        firstAndThird.AddScanned(2);
        firstAndThird.AddScanned(0);
        memo.SetRowFilter(&firstAndThird);
    }
    QCOMPARE(clipboard->text(QClipboard::Selection), QString());
    memo.SetRowFilter(nullptr);
}

QTEST_MAIN(TMemoX11Test)
#include "MemoX11Test.moc"
