#pragma once

#include <QColor>
#include <QPalette>

#include <cstdint>

// The colour of a connection's number, the same in the list's gutter and in
// the connections view: eight hues that people who cannot tell red from
// green still tell apart, each mixed into the theme's text colour so that
// it reads on the theme's base, light or dark. Connection 9 takes the
// first again.
QColor ConnectionColour(std::uint32_t connection, const QPalette &palette);
