#include "WriteAhead.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr std::uintptr_t kCacheLine = 64;
// Enough for the entries of a short line or two; a long line's copy is
// long enough to wait for its own lines.
constexpr int kMostLines = 8;

#if defined(__x86_64__) || defined(__i386__)
// PREFETCHW is not in the base x86-64 instruction set: CPUID tells.
bool HasPrefetchForWriting()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    constexpr unsigned kPrefetchWBit = 1U << 8;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & kPrefetchWBit) != 0;
}

const bool kHasPrefetchForWriting = HasPrefetchForWriting();
#endif

void PrefetchForWriting(const char *line)
{
#if defined(__x86_64__) || defined(__i386__)
    // Written out: a function of prefetches alone has no effect the
    // compiler keeps, and the built-in needs the instruction set chosen for
    // the whole file.
    asm volatile("prefetchw %0" : : "m"(*line));
#else
    __builtin_prefetch(line, 1, 3);
#endif
}

}  // namespace

void WriteAhead(const char *from, const char *to) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (!kHasPrefetchForWriting) {
        return;
    }
#endif
    const char *line = from - reinterpret_cast<std::uintptr_t>(from) % kCacheLine;
    for (int count = 0; line < to && count < kMostLines; line += kCacheLine, ++count) {
        PrefetchForWriting(line);
    }
}
