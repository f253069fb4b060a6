#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class TMemoLines;
class TMemoSelection;

// What Copy puts on the clipboard, and whether it may. The clipboard holds
// the text until another program takes it, and makes a copy of it for each
// paste: a selection of millions of rows could take more memory than the
// process has. So a copy may take what the rows leave of the process's
// budget for rows, and at least a share of it, so that a few rows of a full
// list can still be copied; a larger selection is not copied.
class TMemoCopy {
public:
    TMemoCopy(const TMemoLines &lines, const TMemoSelection &selection) : lines_(lines), selection_(selection) {}

    // The memory the rows and a copy of them may take together; unlimited
    // unless set.
    void SetBudget(std::size_t bytes) { budget_ = bytes; }
    // With details shown, a copy over several rows, or of all of them, puts
    // the time and connection in front of each.
    bool WithDetails(bool detailsShown) const;
    // The characters a copy of the selection takes.
    std::size_t Length(bool detailsShown) const;
    // Whether a copy of length characters fits the budget.
    bool Fits(std::size_t length) const;
    QString Text(bool detailsShown) const;

private:
    const TMemoLines &lines_;
    const TMemoSelection &selection_;
    std::size_t budget_ = SIZE_MAX;
};
