/*
 * Keeps a descriptor on /dev/null in fd_, with -1 for none, so repeated Release() or Retake()
 * calls do no harm.
 */
#include "DescriptorReserve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

bool TDescriptorReserve::LeavesHeadroom(int descriptor)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    // With a limit of 1024, descriptor 1007 passes and 1008 does not.
    return static_cast<rlim_t>(descriptor) + kHeadroom < limit.rlim_cur;
}

TDescriptorReserve::TDescriptorReserve()
{
    Retake();
}

TDescriptorReserve::~TDescriptorReserve()
{
    Release();
}

void TDescriptorReserve::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TDescriptorReserve::Retake()
{
    if (fd_ < 0) {
        fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return fd_ >= 0;
}
