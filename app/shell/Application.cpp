/*
 * Keeps exceptions thrown by event handlers from passing through the event loop: notify catches
 * them, HandleException shows the innermost message, and the program goes on. The free functions
 * turn exceptions, type names and code addresses into text for such reports. An exception_ptr can
 * only be looked into by rethrowing it, so the helpers do that and catch it again at once.
 */
#include <vintrel_shell/Application.h>

#include <QMessageBox>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#if defined(__unix__)
#include <dlfcn.h>
#endif

namespace {

void ShowCriticalBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    // A failure's message is shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    // exec() runs an event loop of its own, so other events, and further exceptions from them, can
    // arrive while the box is open.
    box.exec();
}

QString WithQtLineBreaks(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Catching by reference keeps the thrown type, so typeid names the derived class. Failure must not
// be null, as rethrowing null is undefined. The type_info outlives the handler, so the pointer
// stays valid.
const std::type_info *TypeOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return &typeid(e);
    } catch (...) {
#if defined(__GNUC__)
        return abi::__cxa_current_exception_type();
#else
        return nullptr;
#endif
    }
}

// Turns "St13runtime_error" into "std::runtime_error", for example. The result comes from malloc,
// hence std::free; a name that cannot be demangled is returned as it is.
QString Demangled(const char *name)
{
#if defined(__GNUC__)
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                                &std::free);
    if (status == 0 && demangled) {
        return QString::fromUtf8(demangled.get());
    }
#endif
    return QString::fromUtf8(name);
}

}  // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    std::exception_ptr error;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }
    // Called after the catch block has ended, so that the box's event loop does not run inside an
    // active handler. The event then counts as not handled.
    HandleException(error);
    return false;
}

void TApplication::HandleException(const std::exception_ptr &error)
{
    if (!error) {
        return;
    }
    ShowCriticalBox(activeWindow(), tr("Error"), ErrorBoxText(InnermostMessage(error)));
}

void TApplication::ShowApplicationErrorBox(const QString &text)
{
    ShowCriticalBox(nullptr, tr("Application Error"), text);
}

// Follows the nested exceptions inward, each level replacing the message: "load failed" around "no
// such file" gives "no such file". An innermost exception without a message gives an empty text,
// not the outer one. The walk ends at a null pointer, which a nested_exception holds if nothing
// was being handled when it was made.
QString InnermostMessage(std::exception_ptr error)
{
    QString message;
    while (error) {
        std::exception_ptr inner;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
            if (const auto *nested = dynamic_cast<const std::nested_exception *>(&e)) {
                inner = nested->nested_ptr();
            }
        } catch (const std::nested_exception &nested) {
            message.clear();
            inner = nested.nested_ptr();
        } catch (...) {
            message.clear();
        }
        error = inner;
    }
    return message;
}

QString ErrorBoxText(const QString &message)
{
    QString text = WithQtLineBreaks(message);
    // The comparison is by character code: letters and digits lie above '.', so "Disk full" gets a
    // period, while "Stop!" and a text ending in ")" stay as they are.
    if (!text.isEmpty() && text.back().unicode() > u'.') {
        text += u'.';
    }
    return text;
}

// Gives the outermost message, unlike InnermostMessage, and an empty text for null or for a type
// not derived from std::exception.
QString ExceptionMessage(const std::exception_ptr &failure)
{
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

QString ExceptionTypeName(const std::exception_ptr &failure)
{
    const std::type_info *type = failure ? TypeOf(failure) : nullptr;
    return type ? WithoutNamespaces(Demangled(type->name())) : QString();
}

QString WithoutNamespaces(const QString &qualifiedName)
{
    // The last "::" outside template arguments and parentheses ends the
    // qualification.
    qsizetype start = 0;
    int depth = 0;
    for (qsizetype i = 0; i < qualifiedName.size(); ++i) {
        const QChar c = qualifiedName[i];
        if (c == u'<' || c == u'(') {
            ++depth;
        } else if (c == u'>' || c == u')') {
            --depth;
        } else if (depth == 0 && c == u':' && i + 1 < qualifiedName.size() && qualifiedName[i + 1] == u':') {
            // For "a::Box<b::C>" start becomes 3 and the "::" at depth 1 is passed over, which
            // leaves "Box<b::C>". Counting parentheses lets "(anonymous namespace)::T" become "T".
            start = i + 2;
            ++i;
        }
    }
    return qualifiedName.mid(start);
}

// Subtracting the load base gives an offset that stays the same wherever the module is loaded:
// 0x55550012 with base 0x55550000 gives 0x12. If no base is found the address itself is used;
// either way only the low 32 bits are kept.
std::uint32_t ModuleOffset(const void *codeAddress)
{
    auto address = reinterpret_cast<std::uintptr_t>(codeAddress);
#if defined(__unix__)
    Dl_info info{};
    if (dladdr(codeAddress, &info) != 0 && info.dli_fbase != nullptr) {
        address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
#endif
    return static_cast<std::uint32_t>(address);
}

QString StartupErrorText(const QString &typeName,
                         const QString &moduleName,
                         std::uint32_t address,
                         const QString &message)
{
    // Here any ending other than '.' gets a period, "Stop!" included, unlike in ErrorBoxText.
    const QString period = !message.isEmpty() && !message.endsWith(u'.') ? QStringLiteral(".") : QString();
    // At least eight digits: 0x1a2b becomes "00001A2B".
    const QString hexAddress = QStringLiteral("%1").arg(address, 8, 16, QChar(u'0')).toUpper();
    // One arg call fills all the places in a single pass, so a "%1" within the message is left
    // alone.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4%5\n")
        .arg(typeName, moduleName, hexAddress, WithQtLineBreaks(message), period);
}
