/*
 * Counts the processors in the affinity mask, else asks the standard library.
 */
#include "Processors.h"

#include <sched.h>

#include <thread>

unsigned ProcessorsToRunOn()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    // A kernel mask larger than cpu_set_t fails the call above; 0 here means unknown.
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}
