#pragma once

#include <QByteArray>

// Standard error is where the tool talks to its user, and Qt's platforms fill
// its start with warnings that mean nothing there: "QStandardPaths:
// XDG_RUNTIME_DIR not set, ..." (with a display or without) and "This plugin
// does not support propagateSizeHints()" (offscreen). These, matched exactly,
// are dropped; every other message goes on to the handler that was there
// before. Installed before the application object exists, since the first of
// them comes while it is made.
void DropPlatformNoise();

// While a display that cannot be opened falls back to running without a
// window, the X11 platform's two messages about it ("could not connect to
// display ..." and that its plugin could not be loaded) are dropped too: the
// fallback says it in its own words.
void DropFailedDisplayNoise(const QByteArray &display);
