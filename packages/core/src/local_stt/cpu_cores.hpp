#pragma once

#include <cstdint>
#include <filesystem>

namespace lorva::local_stt {

// Physical cores of the online processors described under `cpu_root` (the
// layout of /sys/devices/system/cpu): distinct (package, core) pairs.
// 0 when no processor's topology can be read.
uint32_t physical_cores(const std::filesystem::path& cpu_root = "/sys/devices/system/cpu");

// Threads of a recognition run: the physical cores, 1 to 8 (unknown: 1).
uint32_t recognition_threads(uint32_t physical_cores);

}  // namespace lorva::local_stt
