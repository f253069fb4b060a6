#pragma once

#include <QString>
#include <QTextLayout>

#include <memory>

class QFont;

// Text laid out on one line, without wrapping, at (0, 0), as the list draws
// it: the one way the list shapes text, shared by the rows and by the table
// of narrow glyphs that stands in for shaping them.
std::unique_ptr<QTextLayout> LayOutOnOneLine(const QString &text, const QFont &font);
