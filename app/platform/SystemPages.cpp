#include <vintrel_platform/SystemPages.h>

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void *MapPages(std::size_t size)
{
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return pages;
}

void UnmapPages(void *pages, std::size_t size)
{
    munmap(pages, size);
}

std::size_t SystemPageSize()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void AdviseHugePages(void *data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    // Only the whole huge pages inside the block.
    char *begin = static_cast<char *>(data);
    // The outer remainder makes the skip 0 for an aligned block. A 6 MiB block starting 0.5 MiB
    // past a boundary skips 1.5 MiB, and of the 4.5 MiB left 4 are advised.
    const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(begin) % kHugePage) % kHugePage;
    if (size >= skip + kHugePage) {
        madvise(begin + skip, (size - skip) / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void WritePagesIn(void *pages, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(pages, size, MADV_POPULATE_WRITE) == 0) {
        return;
    }
#endif
    // An older system: one write a page faults each in. The pages are
    // fresh, so writing a zero changes nothing of what they read.
    auto *bytes = static_cast<volatile char *>(pages);
    const std::size_t step = SystemPageSize();
    for (std::size_t at = 0; at < size; at += step) {
        bytes[at] = 0;
    }
}

void ReturnFreeHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
