/*
 * Turns the capture module's integer answers into permission states, and opens a desktop sound
 * settings program through a replaceable launcher. The microphone check and the request both pass
 * the microphone chosen in Settings, so they concern the same device. Nothing is cached: each
 * query asks the module again.
 */
#include "lorva/audio/permissions.hpp"

#include "lorva/audio/devices.hpp"
#include "lorva/log.hpp"
#include "lorva_capture.h"

namespace lorva::audio {
namespace {

constexpr std::string_view kTarget = "audio::permissions";

PermissionState state_of(int32_t code) {
    switch (code) {
        case 0: return PermissionState::Granted;
        case 1: return PermissionState::Denied;
        default: return PermissionState::Unknown;
    }
}

// The choice the microphone source reads at its start; empty for none.
std::string chosen_microphone() { return preferred_input_device().value_or(""); }

}  // namespace

PermissionsStatus query_permissions() {
    PermissionsStatus status;
    status.microphone = state_of(lorva_mic_authorization(chosen_microphone().c_str()));
    // The codes differ: 1 from the preflight means yes, while state_of reads 1 as Denied and 0 as
    // Granted, so the preflight's answer must not go through state_of. Any other preflight value
    // leads to the probe.
    status.system_audio = lorva_screen_preflight() == 1 ? PermissionState::Granted : state_of(lorva_capture_probe());
    return status;
}

void request_microphone_permission() { lorva_mic_request(chosen_microphone().c_str()); }

Status launch_program(const std::vector<std::string>& argv) {
    if (auto launched = launch(argv); !launched) return fail(launched.error().text);
    return {};
}

// `kind` is only checked; it does not change which program or page opens.
Status open_permission_settings(std::string_view kind, const Launcher& launch) {
    if (kind != "microphone" && kind != "system_audio" && kind != "systemAudio" && kind != "screenAudio")
        return fail("unknown permission kind '" + std::string(kind) + "' (expected microphone|system_audio)");
    auto gnome = launch({"gnome-control-center", "sound"});
    if (gnome) return {};
    auto pavucontrol = launch({"pavucontrol"});
    if (pavucontrol) return {};
    log::warn(kTarget, "no sound settings program",
              {{"gnome_control_center", gnome.error()}, {"pavucontrol", pavucontrol.error()}});
    return fail("cannot open the sound settings: gnome-control-center (" + gnome.error() + ") and pavucontrol (" +
                pavucontrol.error() + ") could not be started");
}

}  // namespace lorva::audio
