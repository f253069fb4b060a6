#pragma once

#include <QColor>
#include <QPalette>

#include <cstddef>

// Rows the list tints across its width, under the selection and any find
// marks: the rows a pinned highlight matches. Asked only for the rows being
// drawn.
class TRowTints {
public:
    // Whether the row is tinted, and in what colour for this palette.
    virtual bool Tint(std::size_t stored, const QPalette &palette, QColor &colour) const = 0;

protected:
    ~TRowTints() = default;
};
