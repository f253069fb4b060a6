// The two error boxes: the "Error" box for a failure that escapes a handler
// while the main loop runs, and the "Application Error" box of a failed start.

#include <vintrel_shell/Application.h>

#include <vintrel_receiver/Exceptions.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace vintrel_test::detail {

// Follows an exception from the throw to the text in a message box. The functions that make the
// text are checked with tables, and the boxes are opened for real, some of them by failures thrown
// under a running event loop. A table holds throwers rather than exceptions; Caught runs one and
// passes on the exception_ptr the functions take. The boxes are modal, so a TBoxCloser has to
// exist before one opens: it answers the box from a timer and keeps what it showed for the
// comparison.
struct TFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A template in a nested namespace, so that its type name has namespaces both before the name and
// inside the argument.
template <typename T>
struct TBox : std::runtime_error {
    TBox() : std::runtime_error("boxed") {}
};

}  // namespace vintrel_test::detail

namespace {

using TThrower = std::function<void()>;

// The pointer keeps the exception alive after the handler has ended. Anything thrown is caught, an
// int too; a thrower that returns normally gives null.
std::exception_ptr Caught(const TThrower &thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Dismisses every message box that opens while it lives, with its OK button,
// and remembers what the last one showed.
class TBoxCloser {
public:
    TBoxCloser()
    {
        // A modal box blocks the test but runs an event loop, and in that loop the timer still
        // fires.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // No message box is open at this tick, so the next one looks again.
            if (box == nullptr) {
                return;
            }
            // Everything is noted before the click, which ends the box. The click relies on the
            // box having an OK button.
            ++Seen;
            Title = box->windowTitle();
            Text = box->text();
            Icon = box->icon();
            Buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(10);
    }

    int Seen = 0;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;

private:
    QTimer timer_;
};

// Fails in its event handler whenever it gets a user event.
class TFailingObject : public QObject {
public:
    // Counts the events that got through without a throw.
    int Handled = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            throw vintrel_test::detail::TFailure("Out of memory");
        }
        ++Handled;
        return QObject::event(event);
    }
};

}  // namespace

// Lets a thrower be a column of a test table, which stores its values as QVariant.
Q_DECLARE_METATYPE(TThrower)

class TApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void innermostMessage_data();
    void innermostMessage();
    void errorBoxShown();
    void failureInHandlerShownAndLoopGoesOn();
    void failureInButtonHandlerShown();

    void typeName_data();
    void typeName();
    void startupErrorText_data();
    void startupErrorText();
    void moduleOffsetLiesInProgramFile();
    void applicationErrorBoxShown();
};

void TApplicationTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    // A dot is added when the last character's code is above that of the dot, 0x2E. So '5' (0x35)
    // and '/' (0x2F) get one, while '-' (0x2D), '!' (0x21), a blank (0x20) and the dot itself do
    // not. An empty message stays empty.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Out of memory"
                            << "Out of memory.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("slash, just above the dot") << "path/"
                                               << "path/.";
    QTest::newRow("dot") << "Done."
                         << "Done.";
    QTest::newRow("hyphen, just below the dot") << "x-"
                                                << "x-";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("closing parenthesis") << "(at start)"
                                         << "(at start)";
    QTest::newRow("blank") << "trailing "
                           << "trailing ";
    QTest::newRow("non-ASCII letter") << QStringLiteral("Gr\u00fc\u00df") << QStringLiteral("Gr\u00fc\u00df.");
    // CR LF becomes a single LF, and only the end of the whole message gets a dot.
    QTest::newRow("two lines") << "Socket Error # 98\r\nAddress already in use"
                               << "Socket Error # 98\nAddress already in use.";
    // The last character is the line feed, 0x0A, which is below the dot, so nothing is added.
    QTest::newRow("line break last") << "a\r\n"
                                     << "a\n";
}

void TApplicationTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorBoxText(message), text);
}

void TApplicationTest::innermostMessage_data()
{
    QTest::addColumn<TThrower>("thrower");
    QTest::addColumn<QString>("message");

    using vintrel_test::detail::TFailure;
    QTest::newRow("plain failure") << TThrower([] { throw TFailure("plain"); }) << "plain";
    // throw_with_nested stores the exception being handled inside the new one. The message wanted
    // is that of the original cause, not of the wrapper.
    QTest::newRow("wrapped once") << TThrower([] {
        try {
            throw TFailure("inner");
        } catch (...) {
            std::throw_with_nested(TFailure("outer"));
        }
    }) << "inner";
    QTest::newRow("wrapped twice") << TThrower([] {
        try {
            try {
                throw std::out_of_range("innermost");
            } catch (...) {
                std::throw_with_nested(TFailure("middle"));
            }
        } catch (...) {
            std::throw_with_nested(TFailure("outer"));
        }
    }) << "innermost";
    // An int carries no message, so the result is empty.
    QTest::newRow("not a std::exception") << TThrower([] { throw 42; }) << "";
    // The chain is followed to its end even when that has no message: the result is empty and does
    // not fall back to "outer".
    QTest::newRow("wrapping one that is not") << TThrower([] {
        try {
            throw 42;
        } catch (...) {
            std::throw_with_nested(TFailure("outer"));
        }
    }) << "";
}

void TApplicationTest::innermostMessage()
{
    QFETCH(TThrower, thrower);
    QFETCH(QString, message);
    QCOMPARE(InnermostMessage(Caught(thrower)), message);
}

void TApplicationTest::errorBoxShown()
{
    // Has to exist before HandleException, which returns only after its box is dismissed; that is
    // why the count can be checked without waiting.
    TBoxCloser closer;

    TApplication::HandleException(Caught([] {
        try {
            throw std::bad_alloc();
        } catch (...) {
            std::throw_with_nested(vintrel_test::detail::TFailure("while inserting a row"));
        }
    }));

    QCOMPARE(closer.Seen, 1);
    QCOMPARE(closer.Title, QStringLiteral("Error"));
    // The innermost failure supplies the text, and its last letter gets a dot.
    QCOMPARE(closer.Text, QStringLiteral("std::bad_alloc."));
    QCOMPARE(closer.Icon, QMessageBox::Critical);
    QCOMPARE(closer.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TApplicationTest::failureInHandlerShownAndLoopGoesOn()
{
    TFailingObject object;
    TBoxCloser closer;

    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    // Posted behind the failing event. Its arrival shows that events are still delivered after the
    // failure; the type differs from User, so the object counts it instead of throwing.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::Type(QEvent::User + 1)));
    QTRY_COMPARE(object.Handled, 1);

    QCOMPARE(closer.Seen, 1);
    QCOMPARE(closer.Title, QStringLiteral("Error"));
    QCOMPARE(closer.Text, QStringLiteral("Out of memory."));
}

void TApplicationTest::failureInButtonHandlerShown()
{
    QPushButton button(QStringLiteral("Fail"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, this, [&clicks] {
        // RunHandler keeps the failure from unwinding through Qt's signal code, which does not
        // support exceptions thrown from a slot.
        RunHandler([&clicks] {
            // Counted before the throw, so the first click fails and the second goes through.
            if (++clicks == 1) {
                throw vintrel_test::detail::TFailure("Disk full");
            }
        });
    });
    TBoxCloser closer;

    QTest::mouseClick(&button, Qt::LeftButton);
    QTRY_COMPARE(closer.Seen, 1);
    QCOMPARE(closer.Text, QStringLiteral("Disk full."));

    // The button and the loop work as before.
    QTest::mouseClick(&button, Qt::LeftButton);
    // Still one box: the second click ran the handler without a failure.
    QCOMPARE(clicks, 2);
    QCOMPARE(closer.Seen, 1);
}

void TApplicationTest::typeName_data()
{
    QTest::addColumn<TThrower>("thrower");
    QTest::addColumn<QString>("name");

    QTest::newRow("receiver's bind failure")
        << TThrower([] { throw EIdCouldNotBindSocket(); }) << "EIdCouldNotBindSocket";
    QTest::newRow("receiver's socket failure")
        << TThrower([] { throw EIdSocketError(98, "Address in use"); }) << "EIdSocketError";
    // The namespace in front is removed: std::length_error reads as "length_error".
    QTest::newRow("standard library") << TThrower([] { throw std::length_error("long"); }) << "length_error";
    QTest::newRow("nested namespaces") << TThrower([] { throw vintrel_test::detail::TFailure("x"); }) << "TFailure";
    // Only what stands before the type's own name goes. Cutting at the last "::" would leave just
    // the end of the argument.
    QTest::newRow("template argument keeps its namespaces")
        << TThrower([] { throw vintrel_test::detail::TBox<vintrel_test::detail::TFailure>(); })
        << "TBox<vintrel_test::detail::TFailure>";
    // The name comes from the type thrown, so it does not need a std::exception.
    QTest::newRow("not a std::exception") << TThrower([] { throw 42; }) << "int";
}

void TApplicationTest::typeName()
{
    QFETCH(TThrower, thrower);
    QFETCH(QString, name);
    QCOMPARE(ExceptionTypeName(Caught(thrower)), name);
}

void TApplicationTest::startupErrorText_data()
{
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    // The address is written as eight upper-case hexadecimal digits with leading zeros, 0x1A2B3C
    // as 001A2B3C. The message already ends in a dot and gets no second one.
    QTest::newRow("port taken") << "EIdCouldNotBindSocket" << quint32(0x1A2B3C)
                                << "Could not bind socket. Address and port are already in use."
                                << "Exception EIdCouldNotBindSocket in module VintrelTest at 001A2B3C.\n"
                                   "Could not bind socket. Address and port are already in use.\n";
    QTest::newRow("message of two lines")
        << "EIdSocketError" << quint32(0xDEADBEEF) << "Socket Error # 98\r\nAddress already in use"
        << "Exception EIdSocketError in module VintrelTest at DEADBEEF.\nSocket Error # 98\nAddress already in use.\n";
    // Differs from ErrorBoxText, which leaves "Stop!" alone: here every ending but a dot gets one.
    QTest::newRow("other punctuation gets a dot")
        << "TFailure" << quint32(0xA) << "Failed!"
        << "Exception TFailure in module VintrelTest at 0000000A.\nFailed!.\n";
    // An empty message gets no dot, which leaves an empty second line.
    QTest::newRow("empty message") << "int" << quint32(0) << ""
                                   << "Exception int in module VintrelTest at 00000000.\n\n";
}

void TApplicationTest::startupErrorText()
{
    QFETCH(QString, typeName);
    QFETCH(quint32, address);
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(StartupErrorText(typeName, QStringLiteral("VintrelTest"), address, message), text);
}

void TApplicationTest::moduleOffsetLiesInProgramFile()
{
    const auto here = reinterpret_cast<const void *>(&Caught);
    const auto there = reinterpret_cast<const void *>(&ErrorBoxText);
    const std::uint32_t offset = ModuleOffset(here);

    // The offset counts from the start of the module, not of the address space, so it has to be
    // smaller than the program file.
    QVERIFY(offset > 0);
    QVERIFY(offset < QFileInfo(QCoreApplication::applicationFilePath()).size());
    // Two functions of one module must be as far apart in offsets as in memory. The difference is
    // taken as signed, since either function may come first.
    QCOMPARE(qint64(ModuleOffset(there)) - qint64(offset),
             qint64(reinterpret_cast<std::uintptr_t>(there) - reinterpret_cast<std::uintptr_t>(here)));
}

void TApplicationTest::applicationErrorBoxShown()
{
    TBoxCloser closer;
    const QString text = QStringLiteral("Exception EIdCouldNotBindSocket in module VintrelTest at 00012345.\nx.\n");

    TApplication::ShowApplicationErrorBox(text);

    QCOMPARE(closer.Seen, 1);
    QCOMPARE(closer.Title, QStringLiteral("Application Error"));
    // The text is shown exactly as passed, with its last newline and no dot added.
    QCOMPARE(closer.Text, text);
    QCOMPARE(closer.Icon, QMessageBox::Critical);
    QCOMPARE(closer.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

int main(int argc, char *argv[])
{
    // Written out because QTEST_MAIN would create a plain QApplication, while the tests of failing
    // handlers need TApplication to be the running application.
    TApplication app(argc, argv);
    TApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ApplicationTest.moc"
