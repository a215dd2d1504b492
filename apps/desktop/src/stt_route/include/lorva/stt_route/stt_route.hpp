// The speech route: whether the current speech-recognition mode leads to the
// service ("cloud") or to a downloaded model on this computer ("local"), and
// why. Nothing here loads a model.
//
// `status` and `first_present_model` use no shared state and may be called
// from any thread; they read the kernel and the file system, never block for
// long and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/models/models.hpp"

namespace lorva::stt_route {

// Why the route was chosen. Only forced, no_model and not_apple_silicon are
// produced here; the others belong to the reply's vocabulary all the same.
// not_apple_silicon keeps its code on Linux: automatic mode keeps the cloud
// route on this kind of computer, and so does the local mode on a processor
// the recognizer cannot run on.
enum class Reason { forced, auto_capable, no_model, not_apple_silicon, low_memory, unsupported_build };

// "forced", "auto_capable", "no_model", "not_apple_silicon", "low_memory",
// "unsupported_build".
std::string_view to_text(Reason reason);

struct SttStatus {
    std::string mode;       // the settings' mode, unchanged
    std::string effective;  // "cloud" or "local"
    Reason reason = Reason::no_model;
    bool supported = false;      // this processor can run on-device recognition
    bool apple_silicon = false;  // always false on Linux
    std::uint64_t ram_bytes = 0; // installed memory; 0 when the kernel does not tell
    bool operator==(const SttStatus&) const = default;
};

// For the pages: mode, effective, reason, supported, appleSilicon, ramBytes.
nlohmann::ordered_json to_json(const SttStatus& status);

// What the route depends on besides the settings and the model files.
struct Machine {
    bool cpu_supported = false;   // the recognizer's instruction sets are there
    std::uint64_t ram_bytes = 0;  // installed memory; 0 when the kernel does not tell
};

// This computer, read from the processor and the kernel.
Machine this_machine();

// The route for `mode` (compared exactly: "cloud", "local", anything else is
// automatic), whether a complete model file is present, and the machine: the
// local route only where the recognizer can run, as the session start loads
// it. The two-argument form reads this computer.
SttStatus status(std::string_view mode, bool model_present, const Machine& machine);
SttStatus status(std::string_view mode, bool model_present);

// The first catalogue model whose file, under `data_dir` as
// models::path_for places it, has exactly the catalogue size; null when none.
const models::Model* first_present_model(const std::optional<std::filesystem::path>& data_dir);

// Installed memory in bytes from the kernel, 0 when it cannot be read.
std::uint64_t installed_memory_bytes();

}  // namespace lorva::stt_route
