#pragma once

// Asks the processor to take the cache lines from `from` up to `to` for
// writing, ahead of the stores that will fill them. Storage that another
// processor read last (an entry's, once the main thread has run it) must be
// taken from that processor's cache before it is written again; a store
// that waits for that holds up every store behind it, and every load that
// reads one of them back. Asked for early, the lines are there in time.
// Only a hint: it never faults, and does nothing where the processor has no
// such prefetch.
void WriteAhead(const char *from, const char *to) noexcept;
