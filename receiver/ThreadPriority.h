#pragma once

// The scheduling priority of the calling thread, where the system sets it per
// thread (Linux: the nice value of the thread's own id). Where the system
// refuses, the thread keeps the priority it has.

// Listeners run above normal priority, so that a flood on the connections
// does not starve accepts. An unprivileged process is usually refused.
void RaiseListenerPriority();

// Connection threads run below normal priority, so that the thread that
// consumes their lines (the window's, in the program) comes first: under a
// flood, the backlog's marks hold the connections back, not the consumer's
// share of the processor. On an idle processor it changes nothing.
void LowerConnectionPriority();
