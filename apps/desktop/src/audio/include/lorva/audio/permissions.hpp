// Where the two capture permissions stand, as the pages see them. On Linux
// the answers come from whether the sound server lets us record: the capture
// module asks it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"
#include "lorva/spawn.hpp"

namespace lorva::audio {

enum class PermissionState { Granted, Denied, Unknown };

inline std::string_view to_string(PermissionState state) {
    switch (state) {
    case PermissionState::Granted: return "granted";
    case PermissionState::Denied: return "denied";
    case PermissionState::Unknown: break;
    }
    return "unknown";
}

struct PermissionsStatus {
    PermissionState microphone = PermissionState::Unknown;
    PermissionState system_audio = PermissionState::Unknown;
    bool operator==(const PermissionsStatus&) const = default;
};

// {"microphone": …, "systemAudio": …}
inline nlohmann::ordered_json to_json(const PermissionsStatus& status) {
    return {{"microphone", to_string(status.microphone)}, {"systemAudio", to_string(status.system_audio)}};
}

// The capture module's answers: the microphone check, then the preflight
// and, when that says no, the probe (which may take up to 10 s). Never fails:
// a question without an answer gives Unknown. Not for the main thread.
// The microphone checked is the one a session would record: the one chosen
// in Settings (preferred_input_device), else the default input.
PermissionsStatus query_permissions();

// The microphone check and its answer in the log; no prompt exists.
void request_microphone_permission();

// Starts a program from an argument list; fails when it cannot start or
// ends with a failure at once.
using Launcher = std::function<Status(const std::vector<std::string>& argv)>;

// lorva::launch with its error as text ("No such file or directory",
// "exit 1"): waits up to the launch settle time for an early failing exit.
Status launch_program(const std::vector<std::string>& argv);

// Opens the desktop's sound settings, where recording devices are chosen
// and unmuted, for "microphone", "system_audio", "systemAudio" and
// "screenAudio": `gnome-control-center sound`, else (when it cannot start or
// fails at once) `pavucontrol`; a program still running after the launch
// settle time counts as opened. Another kind fails with "unknown permission
// kind '{kind}' (expected microphone|system_audio)"; when neither program
// opens, the error names both. Blocks up to twice the settle time: not for
// the main thread.
Status open_permission_settings(std::string_view kind, const Launcher& launch = launch_program);

}  // namespace lorva::audio
