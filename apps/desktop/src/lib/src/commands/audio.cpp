/*
 * Answers the pages' commands about sound devices, permissions and the sound test. Most read their
 * arguments, call the audio library and turn its error into a failed reply. Two go further:
 * permissions_status compares each answer with the last one to report new grants, and
 * audio_test_start takes the session work's lock so that a test and a session start cannot
 * overlap. The sound test's results arrive later, as "audio_test" events rather than in the reply.
 */
#include "lorva/lib/commands/audio.hpp"

#include <utility>

#include "lorva/audio/devices.hpp"
#include "lorva/audio/permissions.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/log.hpp"
#include "lorva/telemetry/events.hpp"

namespace lorva::lib {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kSoundTestLog = "audio::audio_test";

ordered_json devices_json(const std::vector<audio::DeviceInfo>& devices) {
    auto list = ordered_json::array();
    // The same flag goes out under two keys, so a change to one must be made to both.
    for (const auto& d : devices)
        list.push_back({{"id", d.id}, {"name", d.name}, {"default", d.is_default}, {"isDefault", d.is_default}});
    return list;
}

}  // namespace

Reply list_audio_devices(AppState&, const json&) {
    auto devices = audio::list_audio_devices();
    if (!devices) return fail(devices.error());
    return ordered_json{{"inputs", devices_json(devices->inputs)}, {"outputs", devices_json(devices->outputs)}};
}

// Stores the choice without checking it against the list of devices; only a bad "device" argument
// fails here.
Reply set_input_device(AppState&, const json& args) {
    auto device = Args("set_input_device", args).text("device");
    if (!device) return fail(device.error());
    audio::set_preferred_input_device(std::move(*device));
    return ordered_json(nullptr);
}

Reply permissions_status(AppState& state, const json&) {
    const auto now = audio::query_permissions();
    // The questions above may take seconds: the lock is held for the swap only.
    const auto before = state.permissions.with([&](audio::PermissionsStatus& last) { return std::exchange(last, now); });
    // Only a change to Granted is reported. If the microphone was denied and is now granted, one
    // event goes out; the next call finds Granted in `before` and sends none.
    if (state.telemetry) {
        using audio::PermissionState;
        using telemetry::events::Permission;
        if (now.microphone == PermissionState::Granted && before.microphone != PermissionState::Granted)
            telemetry::events::permission_granted(*state.telemetry, Permission::Mic);
        if (now.system_audio == PermissionState::Granted && before.system_audio != PermissionState::Granted)
            telemetry::events::permission_granted(*state.telemetry, Permission::SystemAudio);
    }
    return audio::to_json(now);
}

// The null reply says only that the request was passed on, not what the user answered; the page
// learns that from permissions_status.
Reply request_microphone_permission(AppState& state, const json&) {
    // The check asks the sound server, which may take seconds to answer: not
    // in the dispatcher call, which runs on the main thread.
    if (state.shell)
        state.shell->spawn_task([] { audio::request_microphone_permission(); });
    else
        audio::request_microphone_permission();
    return ordered_json(nullptr);
}

Reply open_permission_settings(AppState&, const json& args) {
    auto kind = Args("open_permission_settings", args).text("kind");
    if (!kind) return fail(kind.error());
    if (auto opened = audio::open_permission_settings(*kind); !opened) return fail(opened.error());
    return ordered_json(nullptr);
}

// "captured" and "ok" carry the same value, as do "peakDbfs" and "levelDb". The message is added
// only to an outcome that is not done.
ordered_json audio_test_event(const audio::sound_test::Outcome& outcome) {
    ordered_json event{{"phase", audio::sound_test::phase(outcome)},
                       {"captured", outcome.captured},
                       {"peakDbfs", outcome.level_db},
                       {"ok", outcome.captured},
                       {"levelDb", outcome.level_db}};
    if (!outcome.done) event["message"] = outcome.message;
    return event;
}

Reply audio_test_start(AppState& state, const json&) {
    shell::Shell* shell = state.shell;
    // Under the session work's lock: a session start in progress (waiting
    // for the service) refuses the test as a running session does, and none
    // begins until the test counts as running.
    return state.session_work->unless_starting([&](bool starting) -> Reply {
        // The engine may not exist yet, hence the null test before asking whether it runs.
        if (starting || (state.engine && state.engine->is_running()))
            return fail(coded("busy", "stop the session before running the sound test"));
        // The callback can run after this command has returned, so it captures the shell pointer
        // by value, not `state`, and takes telemetry from the global instance.
        auto started = audio::sound_test::start([shell](const audio::sound_test::Outcome& outcome) {
            if (const auto* t = telemetry::global())
                telemetry::events::sound_test_result(*t, outcome.captured, outcome.level_db,
                                                     audio::sound_test::phase(outcome));
            // Telemetry comes first, so a result is counted even without a shell to show it.
            if (!shell) return;
            if (auto emitted = shell->emit_all("audio_test", audio_test_event(outcome)); !emitted)
                log::warn(kSoundTestLog, "emit audio_test failed", {{"error", emitted.error()}});
        });
        if (!started) return fail(started.error());
        return ordered_json{{"started", true}};
    });
}

// Asks for the stop and replies null in any case, with or without a test running.
Reply audio_test_stop(AppState&, const json&) {
    audio::sound_test::request_stop();
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
