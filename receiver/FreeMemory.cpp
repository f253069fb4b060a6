#include "FreeMemory.h"

#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Left alone below the current frame: the calls this thread makes before
// it next waits (the wait itself, a signal handler) stay within it, so that
// the pages given back are not taken again at once.
constexpr std::uintptr_t kKeptBelowFrame = std::uintptr_t{4} * 1024;

}  // namespace

void GiveBackFreeHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void ShareFewArenas()
{
#ifdef __GLIBC__
    // Left alone, glibc gives threads arenas of their own, up to eight for
    // each processor: a thousand quiet connection threads on a machine of
    // 15 cores spread what little they hold over 120 arenas. Each keeps the
    // free memory at its top (it goes back only past a threshold that every
    // large block freed raises, and GiveBackFreeHeap reaches only the holes
    // below it), which came to tens of megabytes, more from run to run. A
    // connection thread allocates as it connects, grows a buffer or goes
    // quiet, never for a line, so a few arenas serve them all.
    constexpr int kArenas = 4;
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

void GiveBackUnusedStack()
{
#ifdef __GLIBC__
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void *lowest = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The stack grows down: from its lowest page up to a margin below this
    // frame nothing is in use.
    // The frame itself, not a local's address: a sanitizer may keep locals
    // on a stack of its own, elsewhere.
    char *const low = static_cast<char *>(lowest);
    const std::uintptr_t lowAddress = reinterpret_cast<std::uintptr_t>(low);
    const std::uintptr_t frameAddress = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t begin = (lowAddress + page - 1) / page * page;
    if (frameAddress < begin + kKeptBelowFrame + page || frameAddress >= lowAddress + size) {
        return;
    }
    const std::uintptr_t end = (frameAddress - kKeptBelowFrame) / page * page;
    madvise(low + (begin - lowAddress), end - begin, MADV_DONTNEED);
#endif
}
