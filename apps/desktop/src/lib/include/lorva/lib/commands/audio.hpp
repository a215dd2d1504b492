// The bodies of the audio commands: devices, permissions and the sound test.
#pragma once

#include "lorva/audio/sound_test.hpp"
#include "lorva/lib/command.hpp"

namespace lorva::lib {

// Task. {"inputs": [...], "outputs": [...]}, each device {"id", "name",
// "default", "isDefault"}; fails with "input devices" or "output devices".
Reply list_audio_devices(AppState& state, const nlohmann::json& args);
// device: string, "" for the system default. The microphone's next start
// uses it; kept in memory only. Null.
Reply set_input_device(AppState& state, const nlohmann::json& args);

// Task. {"microphone", "systemAudio"}; records "permission_granted" for
// each permission granted now and not at the call before (mic first).
Reply permissions_status(AppState& state, const nlohmann::json& args);
// Null, at once; the answer shows in the next permissions_status.
Reply request_microphone_permission(AppState& state, const nlohmann::json& args);
// Task: the settings program is watched briefly for an early failing exit.
// kind: string. Opens the desktop's sound settings. Null.
Reply open_permission_settings(AppState& state, const nlohmann::json& args);

// {"started": true}; the outcome comes as one "audio_test" event. Refused
// ("busy: …") while a session runs or a session start is in progress.
Reply audio_test_start(AppState& state, const nlohmann::json& args);
// Null; a running test ends early and reports as usual.
Reply audio_test_stop(AppState& state, const nlohmann::json& args);

// The payload of "audio_test": "phase", "captured", "peakDbfs", "ok",
// "levelDb", and "message" only for an error.
nlohmann::ordered_json audio_test_event(const audio::sound_test::Outcome& outcome);

}  // namespace lorva::lib
