#pragma once

#include <cstddef>

// Memory straight from the system, for the stores that grow by megabytes
// and must give them back whole: the list's rows and the hand-off's entries.
// The only place that maps pages; a port to another system replaces this
// file.

// size bytes of zeroed pages, readable and writable; throws std::bad_alloc.
void *MapPages(std::size_t size);
void UnmapPages(void *pages, std::size_t size);
std::size_t SystemPageSize();

// A block of many megabytes about to be written, such as the rows' chunks or
// the text of a large selection, is best backed by huge pages: each small
// page would cost a fault of its own. Does nothing where the system has no
// such advice.
void AdviseHugePages(void *data, std::size_t size);

// Puts memory behind every page of freshly mapped pages by writing them
// once, so that the writer who comes next meets no fault: the system's
// zeroing of the pages is paid by the thread that calls this. Asks the
// system to do it in one call where it can, else writes a byte a page.
void WritePagesIn(void *pages, std::size_t size);

// Gives the allocator's free memory at the top of its heap back to the
// system, as after "Clear list" has freed millions of rows.
void ReturnFreeHeap();
