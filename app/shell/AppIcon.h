#pragma once

#include <QIcon>

// The program's icon, for the title bar and the taskbar: the images drawn for
// small sizes, and larger ones rendered from the scalable drawing where Qt
// can read SVG.
QIcon VintrelTestIcon();
