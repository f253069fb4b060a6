#include "MemoryLimits.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <sys/resource.h>

namespace {

std::optional<std::string> ReadFile(const std::filesystem::path &file)
{
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(begin);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

TMemoryLimit Smaller(TMemoryLimit a, TMemoryLimit b)
{
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

// The smallest limit in file, in the cgroup at path below mount and in each
// cgroup above it. A cgroup that is not there is skipped: in a container
// the process may see its own cgroup as the hierarchy's root.
TMemoryLimit LimitAlongPath(const std::filesystem::path &mount, const std::filesystem::path &cgroup, const char *file)
{
    TMemoryLimit limit;
    std::filesystem::path at = cgroup.relative_path();
    if (std::find(at.begin(), at.end(), "..") != at.end()) {
        // A cgroup outside the process's cgroup namespace: only the
        // hierarchy's root as the process sees it is in reach.
        at.clear();
    }
    for (;;) {
        if (const auto text = ReadFile(mount / at / file)) {
            // "max" (cgroup v2) and anything else that is not a number are
            // no limit.
            limit = Smaller(limit, ParseNumber(*text));
        }
        if (at.empty()) {
            return limit;
        }
        at = at.parent_path();
    }
}

TMemoryLimit SoftRlimit(int resource)
{
    rlimit value{};
    if (getrlimit(resource, &value) != 0) {
        return std::nullopt;
    }
    return RlimitBytes(value.rlim_cur);
}

}  // namespace

TMemoryLimits TMemoryLimits::OfThisProcess(const std::filesystem::path &root)
{
    return {PhysicalMemory(root), CgroupMemoryLimit(root), SoftRlimit(RLIMIT_AS), SoftRlimit(RLIMIT_DATA)};
}

TMemoryLimit TMemoryLimits::Smallest() const
{
    return Smaller(Smaller(Physical, Cgroup), Smaller(AddressSpace, Data));
}

TMemoryLimit PhysicalMemory(const std::filesystem::path &root)
{
    std::ifstream meminfo(root / "proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        constexpr std::string_view kTotal = "MemTotal:";
        if (line.starts_with(kTotal)) {
            // In kB.
            if (const auto kiB = ParseNumber(std::string_view(line).substr(kTotal.size()))) {
                return *kiB * 1024;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

TMemoryLimit CgroupMemoryLimit(const std::filesystem::path &root)
{
    // Lines of "hierarchy:controllers:path"; "0::path" is the cgroup v2
    // hierarchy, and a v1 hierarchy with the memory controller names
    // "memory" among its controllers.
    std::ifstream cgroups(root / "proc/self/cgroup");
    TMemoryLimit limit;
    std::string line;
    while (std::getline(cgroups, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string_view hierarchy = std::string_view(line).substr(0, first);
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const std::filesystem::path cgroup = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            limit = Smaller(limit, LimitAlongPath(root / "sys/fs/cgroup", cgroup, "memory.max"));
            continue;
        }
        std::string_view rest = controllers;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (rest.substr(0, comma) == "memory") {
                limit = Smaller(limit, LimitAlongPath(root / "sys/fs/cgroup/memory", cgroup, "memory.limit_in_bytes"));
                break;
            }
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    return limit;
}

TMemoryLimit RlimitBytes(std::uint64_t value)
{
    if (value == RLIM_INFINITY) {
        return std::nullopt;
    }
    return value;
}
