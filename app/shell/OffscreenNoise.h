#pragma once

// On the offscreen platform, standard error is the user's view of the tool,
// and the platform fills its start with two warnings that mean nothing
// there: "QStandardPaths: XDG_RUNTIME_DIR not set, ..." and "This plugin does
// not support propagateSizeHints()". These two, matched exactly, are dropped;
// every other message goes on to the handler that was there before.
//
// Installed before the application object exists, since the first of them
// comes while it is made: the platform is then read as Qt will read it, from
// -platform or QT_QPA_PLATFORM. Once the application exists,
// KeepOnlyForOffscreen takes the handler out again on any other platform.
void DropOffscreenNoise(int argc, char **argv);
void KeepOnlyForOffscreen();
