#include "ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kListenerNice = -2;
// Ten steps below normal: a thread at normal priority weighs about ten times
// as much as one of these, so the consumer of many busy connections still gets
// most of a processor. A thread may always lower its own priority.
constexpr int kConnectionNice = 10;

void SetOwnNice(int nice)
{
    // A thread created by another inherits its nice value; this sets it
    // outright.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace

void RaiseListenerPriority()
{
    SetOwnNice(kListenerNice);
}

void LowerConnectionPriority()
{
    SetOwnNice(kConnectionNice);
}
