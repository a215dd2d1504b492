#include "lorva/stt_route/stt_route.hpp"

#include <sys/sysinfo.h>

#include "lorva/core/local_stt.hpp"

namespace lorva::stt_route {

std::string_view to_text(Reason reason) {
    switch (reason) {
    case Reason::forced: return "forced";
    case Reason::auto_capable: return "auto_capable";
    case Reason::no_model: return "no_model";
    case Reason::not_apple_silicon: return "not_apple_silicon";
    case Reason::low_memory: return "low_memory";
    case Reason::unsupported_build: return "unsupported_build";
    }
    return "no_model";
}

nlohmann::ordered_json to_json(const SttStatus& status) {
    nlohmann::ordered_json out;
    out["mode"] = status.mode;
    out["effective"] = status.effective;
    out["reason"] = to_text(status.reason);
    out["supported"] = status.supported;
    out["appleSilicon"] = status.apple_silicon;
    out["ramBytes"] = status.ram_bytes;
    return out;
}

std::uint64_t installed_memory_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

Machine this_machine() { return {.cpu_supported = local_stt::cpu_supported(), .ram_bytes = installed_memory_bytes()}; }

SttStatus status(std::string_view mode, bool model_present, const Machine& machine) {
    SttStatus out{
        .mode = std::string(mode),
        .effective = "cloud",
        .reason = model_present ? Reason::not_apple_silicon : Reason::no_model,
        .supported = machine.cpu_supported,
        .apple_silicon = false,
        .ram_bytes = machine.ram_bytes,
    };
    if (mode == "cloud") {
        out.reason = Reason::forced;
    } else if (mode == "local" && model_present && machine.cpu_supported) {
        out.effective = "local";
        out.reason = Reason::forced;
    }
    return out;
}

SttStatus status(std::string_view mode, bool model_present) { return status(mode, model_present, this_machine()); }

const models::Model* first_present_model(const std::optional<std::filesystem::path>& data_dir) {
    for (const auto& model : models::kCatalogue)
        if (models::is_present(models::path_for(data_dir, model), model.size_bytes)) return &model;
    return nullptr;
}

}  // namespace lorva::stt_route
