/*
 * Asks the kernel on each call; an unreadable or non-positive setting yields SOMAXCONN.
 */
#include "ListenQueue.h"

#include <fstream>

#include <sys/socket.h>

int SystemMaxListenQueue()
{
    std::ifstream setting("/proc/sys/net/core/somaxconn");
    int value = 0;
    if (setting >> value && value > 0) {
        return value;
    }
    return SOMAXCONN;
}
