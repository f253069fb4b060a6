#pragma once

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>

// The application object. A failure that escapes an event handler while the
// main loop runs is shown in the "Error" box, and the loop goes on.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows the modal "Error" box for a failure and returns when the user has
    // dismissed it.
    static void HandleException(const std::exception_ptr &error);

    // Shows the modal "Application Error" box that ends a failed start.
    static void ShowApplicationErrorBox(const QString &text);
};

// Runs a handler that Qt calls through a signal. An exception must not leave
// a slot (Qt's own code on the way would leak or break), so the handler's
// failure is shown here, as notify() shows that of an event handler.
template <typename THandler>
void RunHandler(THandler &&handler)
{
    try {
        handler();
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
}

// The texts of the two boxes. Line breaks are "\n", Qt's own.

// The message of the innermost failure: a failure that carries another
// (std::nested_exception) gives way to it. Empty for a failure that is not a
// std::exception.
QString InnermostMessage(std::exception_ptr error);

// The "Error" box's text: the message, with "." after it when its last
// character's code is above that of ".".
QString ErrorBoxText(const QString &message);

// The failure's own message, or empty when it is not a std::exception.
QString ExceptionMessage(const std::exception_ptr &failure);

// The name of the failure's type without its namespaces, for example
// "EIdCouldNotBindSocket".
QString ExceptionTypeName(const std::exception_ptr &failure);

// A demangled type name without the namespaces of the type itself; template
// arguments keep theirs.
QString WithoutNamespaces(const QString &qualifiedName);

// Where codeAddress lies in the file that holds it, as an offset from the
// start of that file's image, so that `addr2line -e <file> <offset>` names the
// source line; the address itself where it lies in no loaded file.
std::uint32_t ModuleOffset(const void *codeAddress);

// "Exception <type> in module <module> at <address>.\n<message><.>\n", where
// <.> is "." unless the message is empty or already ends with ".".
QString StartupErrorText(const QString &typeName,
                         const QString &moduleName,
                         std::uint32_t address,
                         const QString &message);
