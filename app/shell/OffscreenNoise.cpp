/*
 * Puts a filter in front of whatever Qt message handler was there before and passes on what it
 * does not drop. DropOffscreenNoise installs it when the arguments or the environment ask for the
 * offscreen platform; KeepOnlyForOffscreen restores the earlier handler if Qt came up on another.
 * Both go by one flag, so a repeated install cannot save the filter as its own predecessor and
 * call itself forever.
 */
#include "OffscreenNoise.h"

#include <QGuiApplication>
#include <QLatin1String>
#include <QString>

#include <cstdlib>
#include <cstring>

namespace {

QtMessageHandler previous = nullptr;
bool installed = false;

bool IsNoise(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
                                    message == QLatin1String("This plugin does not support propagateSizeHints()"));
}

void DropNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (IsNoise(type, message)) {
        return;
    }
    if (previous != nullptr) {
        previous(type, context, message);
    }
}

// The platform Qt will start on: -platform wins over QT_QPA_PLATFORM. Only the
// plugin's name counts, not its options after a colon.
bool StartsOffscreen(int argc, char **argv)
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // Stops one short of argc so that a value always follows; the last -platform given wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            platform = argv[i + 1];
        }
    }
    if (platform == nullptr) {
        return false;
    }
    // A list such as "xcb;offscreen" has no colon, stays whole and does not match.
    const QString name = QString::fromLocal8Bit(platform).section(QLatin1Char(':'), 0, 0);
    return name == QLatin1String("offscreen");
}

}  // namespace

void DropOffscreenNoise(int argc, char **argv)
{
    if (!installed && StartsOffscreen(argc, argv)) {
        previous = qInstallMessageHandler(DropNoise);
        installed = true;
    }
}

void KeepOnlyForOffscreen()
{
    if (installed && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        qInstallMessageHandler(previous);
        installed = false;
    }
}
