#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace lorva::local_stt {

// What the system lets this process run on, beyond the machine's own cores.
struct CpuLimits {
    std::optional<std::set<unsigned>> allowed;  // processors of the affinity mask
    std::optional<uint32_t> quota;              // whole cores of the cgroup's cpu.max
};

// Physical cores of the online processors described under `cpu_root` (the
// layout of /sys/devices/system/cpu): distinct (package, core) pairs, counting
// only processors in `limits.allowed` when it is set, and at most
// `limits.quota`. 0 when no processor's topology can be read.
uint32_t physical_cores(const std::filesystem::path& cpu_root, const CpuLimits& limits = {});

// The cores the calling thread may use: the physical cores among the
// processors of its affinity mask, capped by its cgroup's CPU quota.
uint32_t physical_cores();

// The calling thread's affinity mask, and the tightest cpu.max (cgroup v2) from
// the process's cgroup, named in `self_cgroup` (the form of /proc/self/cgroup),
// up to the hierarchy's root mounted at `cgroup_root`.
CpuLimits current_limits(const std::filesystem::path& cgroup_root = "/sys/fs/cgroup",
                         const std::filesystem::path& self_cgroup = "/proc/self/cgroup");

// Whole cores one cpu.max value allows, rounded up ("150000 100000": 2).
// None for "max" (no quota) or a value that does not parse.
std::optional<uint32_t> cpu_max_cores(std::string_view cpu_max);

// Threads of a recognition run: the physical cores, 1 to 8 (unknown: 1).
uint32_t recognition_threads(uint32_t physical_cores);

}  // namespace lorva::local_stt
