#include "lorva/lib/startup.hpp"

#include <memory>

#include "lorva/api/client.hpp"
#include "lorva/audio/mic_source.hpp"
#include "lorva/audio/sound_test.hpp"
#include "lorva/audio/system_audio.hpp"
#include "lorva/crash/crash.hpp"
#include "lorva/google_auth/client.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/bridge.hpp"
#include "lorva/lib/call_detection.hpp"
#include "lorva/lib/session.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/lib/overlays.hpp"
#include "lorva/lib/tray.hpp"
#include "lorva/overlay/windows.hpp"
#include "lorva/log.hpp"
#include "lorva/models/download.hpp"
#include "lorva/net/http.hpp"
#include "lorva/net/service.hpp"
#include "lorva/secrets/secret_store.hpp"
#include "lorva/settings/store.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/version.hpp"

namespace lorva::lib {
namespace {

constexpr std::string_view kLog = "app";

std::shared_ptr<history::History> open_history(const std::optional<std::filesystem::path>& data_dir) {
    auto path = data_dir ? *data_dir / "history.db" : std::filesystem::path("history.db");
    auto opened = history::History::open(path);
    if (opened) return *opened;
    log::error(kLog, "history db unavailable", {{"error", opened.error()}, {"path", path.string()}});
    auto in_memory = history::History::open_in_memory();
    if (!in_memory) {
        log::error(kLog, "in-memory history", {{"error", in_memory.error()}});
        std::abort();
    }
    return *in_memory;
}

}  // namespace

settings::LaunchAtLogin launch_at_login(shell::Shell& shell) {
    return {
        .enabled = [&shell] { return shell.autostart_enabled(); },
        .set = [&shell](bool on) { return shell.set_autostart(on); },
    };
}

std::string api_base(const Config& config) { return config.api ? *config.api : net::builtin_service_base(); }

std::string streaming_url(std::string_view base) {
    std::string url(base);
    while (url.ends_with('/')) url.pop_back();
    if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
    return url + "/ws";
}

namespace {

Status set_up(App& app) {
    auto& shell = app.shell();
    const Config& config = app.config();
    const std::string base = api_base(config);

    auto engine_config = engine::EngineConfig::from(config);
    engine_config.ws_url = streaming_url(base);
    auto engine = std::make_shared<engine::Engine>(std::move(engine_config));
    engine->attach_source(Channel::Speaker, std::make_unique<audio::SystemAudioSource>(/*exclude_self=*/true));
    // Without a device of its own: the preference the pages set decides at each start.
    engine->attach_source(Channel::Mic, std::make_unique<audio::MicSource>());

    const auto data_dir = shell.app_data_dir();
    const auto settings_dir = data_dir.value_or(std::filesystem::path());
    auto loaded = settings::load(settings_dir);
    auto anonymous_id = settings::anonymous_id(settings_dir);

    auto telemetry =
        telemetry::Telemetry::start(config, kVersion, std::move(anonymous_id), loaded.privacy.telemetry);
    crash::report_pending_signal_crash();

    auto history = open_history(data_dir);

    engine->set_language(loaded.languages.source.empty() ? std::nullopt
                                                         : std::optional<std::string>(loaded.languages.source),
                         loaded.languages.target);

    auto store = secrets::make_system_store();
    auto api = std::make_shared<api::ApiClient>(base, store, net::ClientSettings::from(config));

    auto state = std::make_shared<AppState>();
    state->engine = std::move(engine);
    state->api = std::move(api);
    state->google_client = google_auth::client_from(config);
    state->history = std::move(history);
    state->telemetry = telemetry;
    state->settings.set(loaded);
    state->shell = &shell;
    state->app = app.handle();
    state->bridge = std::make_shared<Bridge>(app);
    state->engine->set_listener(state->bridge);
    state->config = config;
    state->data_dir = data_dir;
    state->account_hooks = account_hooks(telemetry, [weak = std::weak_ptr<AppState>(state)] {
        if (auto held = weak.lock()) apply_stealth(*held);
    });
    state->keychain.emplace(store);
    // Whichever call finds the session expired, the pages show the sign-in.
    state->api->on_session_expired([handle = state->app](const std::string& text) {
        handle->with([&](App& held) { (void)emit_error(held, {std::string(kSessionExpiredCode), text, false}); });
    });
    app.manage(state);

    const bool first_run = settings::claim_once(settings_dir, "installReported");
    if (first_run) telemetry::events::app_installed(telemetry);
    telemetry::events::app_launched(telemetry, first_run);

    audio::on_capture_event([&app](audio::CaptureEvent event) { capture_event_callback(app, event); });

    auto hit_test = overlay::configure(shell, {.demo = config.overlay_demo.has_value()});
    if (!hit_test) return fail(hit_test.error());
    state->overlay_hit_test = std::move(*hit_test);
    overlay::place_overlays(shell, loaded, /*reset=*/false);
    overlay::apply_overlay(shell, loaded);

    settings::apply_autostart(launch_at_login(shell), loaded.autostart);
    if (auto tray = setup_tray(app); !tray) return tray;
    spawn_call_detection(app);
    if (auto bound = register_shortcuts(app); !bound) {
        // No Exit event follows a failed set-up: the thread would outlive the App.
        stop_call_detection();
        return bound;
    }
    log::info(kLog, "started", {{"version", std::string(kVersion)}});
    return {};
}

}  // namespace

Status setup_app(App& app) {
    // The shell's loop survives an exception from a posted job; a set-up
    // that ended with one would leave a window whose commands wait for a
    // state that never comes. It fails the run instead.
    std::string what;
    try {
        return set_up(app);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    // No Exit event follows a failed set-up: the thread would outlive the App.
    stop_call_detection();
    log::error(kLog, "set-up failed", {{"error", what}});
    return fail("set-up failed: " + what);
}

void finish_before_quit(App& app, std::chrono::milliseconds bound) {
    // A sound test reports to the windows; it ends before they go.
    audio::sound_test::request_stop();
    audio::sound_test::wait();
    // So do model downloads.
    models::stop_downloads();
    auto state = app.state();
    if (!state) return;
    // A start still under way ends what it began from now on.
    state->session_work->quit();
    state->engine->stop_session();
    (void)finish_meeting(app);
    // The summaries (also that of a stop just before) and a start under way
    // are worth a short wait; a hung end request or start is not.
    (void)state->session_work->wait_idle(std::chrono::steady_clock::now() + bound);
}

void run_event_callback(App& app, shell::RunEvent event, std::chrono::milliseconds quit_wait) {
    if (event != shell::RunEvent::Exit) return;
    // Capture threads must not reach the application while it goes.
    audio::on_capture_event(nullptr);
    // Nor may a detected call start a session from now on (a start already
    // handed to a task still runs). The thread never waits for this one.
    stop_call_detection();
    // Its window queries wait for this thread: it is only asked to stop here.
    if (auto state = app.state()) state->overlay_hit_test.request_stop();
    finish_before_quit(app, quit_wait);
    if (auto state = app.state(); state && state->telemetry) state->telemetry->shutdown();
}

void capture_event_callback(App& app, audio::CaptureEvent event) {
    const bool lost = event == audio::CaptureEvent::Lost;
    const std::string code = lost ? "audio_lost" : "audio_restarted";
    log::warn(kLog, "system audio capture event", {{"code", code}});
    if (lost) emit_state(app, "error:audio_lost");
    (void)emit_error(app, ErrorEv{.code = code, .message = "", .retryable = !lost});
}

void show_main(App& app) {
    auto& shell = app.shell();
    if (!shell.has_window("main")) return;
    (void)shell.show_window("main");
    (void)shell.focus_window("main");
}

}  // namespace lorva::lib
