#include "cpu_cores.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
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

bool is_cpu_folder(const std::string& name) {
    return name.size() > 3 && name.starts_with("cpu") &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

uint32_t physical_cores(const std::filesystem::path& cpu_root) {
    std::set<std::pair<long, long>> cores;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cpu_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_cpu_folder(it->path().filename().string())) continue;
        // Offline processors have no topology; hyper-threads share a core id.
        const auto topology = it->path() / "topology";
        auto core = read_number(topology / "core_id");
        auto package = read_number(topology / "physical_package_id");
        if (core && package) cores.emplace(*package, *core);
    }
    return static_cast<uint32_t>(cores.size());
}

uint32_t recognition_threads(uint32_t physical_cores) { return std::clamp<uint32_t>(physical_cores, 1, 8); }

}  // namespace lorva::local_stt
