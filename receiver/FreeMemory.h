#pragma once

// Memory that quiet connection threads no longer use, given back to the
// system: the receiver's only allocator- and stack-specific calls. Where
// the system has no such call they do nothing.

// The allocator's free memory, in every one of its arenas, not only at the
// top of each: a thousand connections that have given back their buffers
// leave holes among what they still hold.
void GiveBackFreeHeap();

// Has the process's threads, the connection threads among them, share a
// few of the allocator's arenas, so that the free memory at the top of
// each, which GiveBackFreeHeap does not reach, is not kept many times over.
// Once for the process, before connections come.
void ShareFewArenas();

// The pages of the calling thread's stack below its current frame, which a
// deep call once touched and nothing uses while the thread waits. The next
// call that goes that deep takes zeroed pages again.
void GiveBackUnusedStack();
