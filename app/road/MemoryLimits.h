#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The memory this process may really use: the machine's memory, the memory
// limit of the cgroup the process is in, and its address-space and data
// rlimits. A container or a service with a memory limit is killed long
// before the machine runs out, so a budget taken from the machine alone
// would be too large there. Linux only.

// Bytes, or nullopt where there is no limit or none could be read.
using TMemoryLimit = std::optional<std::uint64_t>;

struct TMemoryLimits {
    TMemoryLimit Physical;      // MemTotal of /proc/meminfo
    TMemoryLimit Cgroup;        // the smallest on the process's cgroup path
    TMemoryLimit AddressSpace;  // RLIMIT_AS, soft
    TMemoryLimit Data;          // RLIMIT_DATA, soft

    // The limits of this process. The files are read below root, "/" for
    // the system itself; the rlimits are the process's own.
    static TMemoryLimits OfThisProcess(const std::filesystem::path &root = "/");

    // The smallest limit, or nullopt when none is known.
    TMemoryLimit Smallest() const;
};

// MemTotal of root/proc/meminfo.
TMemoryLimit PhysicalMemory(const std::filesystem::path &root);

// The smallest memory limit on the way from the process's cgroup (named in
// root/proc/self/cgroup) up to the hierarchy's root, since every cgroup on
// that way limits the ones below it: memory.max under root/sys/fs/cgroup for
// cgroup v2 ("max" is no limit), memory.limit_in_bytes under
// root/sys/fs/cgroup/memory for v1.
TMemoryLimit CgroupMemoryLimit(const std::filesystem::path &root);

// An rlimit's value in bytes; RLIM_INFINITY is no limit.
TMemoryLimit RlimitBytes(std::uint64_t value);
