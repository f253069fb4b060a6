/*
 * Filters Qt's messages, handing those it keeps to the handler installed before. Two warnings are
 * dropped in every case; two more, about an X11 display that cannot be opened, only after
 * DropFailedDisplayNoise has recorded its name. Both entry points share one handler, installed at
 * most once.
 */
#include "PlatformNoise.h"

#include <QLatin1String>
#include <QString>

#include <cstring>

namespace {

QtMessageHandler previous = nullptr;
bool installed = false;
bool displayMayFail = false;
QString failedDisplay;

bool IsNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
                                 message == QLatin1String("This plugin does not support propagateSizeHints()"))) {
        return true;
    }
    // strcmp needs a category that is not null.
    if (!displayMayFail || context.category == nullptr) {
        return false;
    }
    if (type == QtWarningMsg && std::strcmp(context.category, "qt.qpa.xcb") == 0) {
        // With ":9" recorded, a failure to connect to ":8" still gets through.
        return message == QLatin1String("could not connect to display ") + failedDisplay;
    }
    return type == QtInfoMsg && std::strcmp(context.category, "qt.qpa.plugin") == 0 &&
           message == QLatin1String("Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.");
}

void DropNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (IsNoise(type, context, message)) {
        return;
    }
    if (previous != nullptr) {
        previous(type, context, message);
    }
}

}  // namespace

void DropPlatformNoise()
{
    if (!installed) {
        previous = qInstallMessageHandler(DropNoise);
        installed = true;
    }
}

void DropFailedDisplayNoise(const QByteArray &display)
{
    // Set before the handler goes in, so its first message is already judged by them.
    failedDisplay = QString::fromLocal8Bit(display);
    displayMayFail = true;
    DropPlatformNoise();
}
