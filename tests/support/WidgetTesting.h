#pragma once

#include <QStringList>

class QWidget;

// Shows widget and waits until it is the active window; a test that needs
// the keyboard fails here if the window system never activates it.
void ShowActive(QWidget &widget);

// Runs xdotool with args while this process goes on handling its events, so
// that the window sees the input as it comes.
void XdoTool(const QStringList &args);
