#include "cpu_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace lorva::local_stt {

namespace {

std::optional<long> read_number(const std::filesystem::path& file) {
    std::ifstream in(file);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<unsigned> cpu_number(const std::string& name) {
    if (name.size() <= 3 || !name.starts_with("cpu")) return std::nullopt;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), n);
    if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::optional<uint64_t> parse_whole(std::string_view s) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::set<unsigned>> affinity() {
    // Grow the mask until it holds every processor the kernel knows of.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            std::set<unsigned> allowed;
            for (int i = 0; i < cpus; ++i)
                if (CPU_ISSET_S(i, size, set)) allowed.insert(static_cast<unsigned>(i));
            CPU_FREE(set);
            return allowed;
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

std::filesystem::path without_trailing_slash(std::filesystem::path p) {
    return !p.has_filename() && p.has_relative_path() ? p.parent_path() : p;
}

// The cgroup v2 path of this process: the "0::" line.
std::optional<std::filesystem::path> unified_cgroup(std::string_view self_cgroup) {
    std::istringstream lines{std::string(self_cgroup)};
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("0::")) return std::filesystem::path(line.substr(3));
    return std::nullopt;
}

std::optional<uint32_t> cgroup_quota(const std::filesystem::path& cgroup_root,
                                     const std::filesystem::path& self_cgroup) {
    const auto text = read_text(self_cgroup);
    if (!text) return std::nullopt;
    const auto own = unified_cgroup(*text);
    if (!own) return std::nullopt;
    // A parent's quota binds its children too: take the tightest on the way up.
    std::optional<uint32_t> tightest;
    const auto root = without_trailing_slash(cgroup_root.lexically_normal());
    for (auto dir = without_trailing_slash((root / own->relative_path()).lexically_normal());;
         dir = dir.parent_path()) {
        const auto below = dir.lexically_relative(root);
        if (below.empty() || *below.begin() == "..") break;  // left the hierarchy
        if (const auto value = read_text(dir / "cpu.max"))
            if (const auto cores = cpu_max_cores(*value)) tightest = std::min(tightest.value_or(*cores), *cores);
        if (below == ".") break;
    }
    return tightest;
}

}  // namespace

std::optional<uint32_t> cpu_max_cores(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = parse_whole(cpu_max.substr(0, space));
    const auto period = parse_whole(cpu_max.substr(space + 1));
    if (!quota || !period || *period == 0 || *quota == 0) return std::nullopt;
    // A fraction of a core still runs a thread, for part of each period.
    const uint64_t cores = (*quota + *period - 1) / *period;
    return static_cast<uint32_t>(std::min<uint64_t>(cores, UINT32_MAX));
}

uint32_t physical_cores(const std::filesystem::path& cpu_root, const CpuLimits& limits) {
    std::set<std::pair<long, long>> cores;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cpu_root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto number = cpu_number(it->path().filename().string());
        if (!number) continue;
        if (limits.allowed && !limits.allowed->contains(*number)) continue;
        // Offline processors have no topology; hyper-threads share a core id.
        const auto topology = it->path() / "topology";
        auto core = read_number(topology / "core_id");
        auto package = read_number(topology / "physical_package_id");
        if (core && package) cores.emplace(*package, *core);
    }
    auto count = static_cast<uint32_t>(cores.size());
    if (limits.quota) count = std::min(count, *limits.quota);
    return count;
}

uint32_t physical_cores() { return physical_cores("/sys/devices/system/cpu", current_limits()); }

CpuLimits current_limits(const std::filesystem::path& cgroup_root, const std::filesystem::path& self_cgroup) {
    return CpuLimits{affinity(), cgroup_quota(cgroup_root, self_cgroup)};
}

uint32_t recognition_threads(uint32_t physical_cores) { return std::clamp<uint32_t>(physical_cores, 1, 8); }

}  // namespace lorva::local_stt
