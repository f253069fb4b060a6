#pragma once

// A display that is missing or cannot be opened is no reason to abort: the
// tool then runs as it does without a display, on the offscreen platform with
// every row written to standard output, and says so in one line on standard
// error. Only the platform Qt would choose by itself falls back; a platform
// named with -platform or QT_QPA_PLATFORM, or a Wayland display, is left to
// Qt as it is.

// Before the application object exists: X11 first, offscreen after it.
void AllowDisplayFallback(int argc, char **argv);

// Once the application exists: if it fell back, the one line that says so.
void ReportDisplayFallback();
