/*
 * Asks the kernel to back the aligned 2 MiB stretches of a block with huge pages.
 */
#include "LargeWriteAdvice.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseLargeWrite(void *data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    // Only the whole huge pages inside the block.
    char *begin = static_cast<char *>(data);
    // Starting 1 MiB past a boundary skips 1 MiB; an aligned start skips 0.
    const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(begin) % kHugePage) % kHugePage;
    if (size > skip + kHugePage) {
        madvise(begin + skip, (size - skip) / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}
