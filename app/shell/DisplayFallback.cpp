#include "DisplayFallback.h"

#include "PlatformNoise.h"
#include "StandardError.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLatin1String>

#include <cstring>
#include <string>

namespace {

bool allowed = false;
QByteArray display;

bool PlatformNamed(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

void AllowDisplayFallback(int argc, char **argv)
{
    if (PlatformNamed(argc, argv) || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return;
    }
    display = qgetenv("DISPLAY");
    // Qt tries the platforms of this list in turn and takes the first that
    // starts; the process starts no other program that would inherit it.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    DropFailedDisplayNoise(display);
    allowed = true;
}

void ReportDisplayFallback()
{
    if (!allowed || QGuiApplication::platformName() != QLatin1String("offscreen")) {
        return;
    }
    const std::string named = display.isEmpty() ? std::string("no display (DISPLAY is not set)")
                                                : "cannot open display " + display.toStdString();
    TStandardError::Say("VintrelTest: " + named + "; running without a window, rows go to standard output.");
}
