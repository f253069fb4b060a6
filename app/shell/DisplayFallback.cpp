#include "DisplayFallback.h"

#include "PlatformNoise.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLatin1String>

#include <cstdio>
#include <cstring>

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
    if (display.isEmpty()) {
        std::fputs(
            "VintrelTest: no display (DISPLAY is not set); running without a window, rows go to standard "
            "output.\n",
            stderr);
    } else {
        std::fprintf(stderr,
                     "VintrelTest: cannot open display %s; running without a window, rows go to standard output.\n",
                     display.constData());
    }
    std::fflush(stderr);
}
