#include "DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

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
