// The application's shared state for the whole run, built once by the set-up
// and handed to every command body and background callback by reference.
//
// The members that never change after the set-up (engine, service client,
// Google client settings, history, usage-event client, shell, data folder)
// are read without a lock; the engine, the service client, the history and
// the usage-event client lock inside themselves. Every member that changes
// sits behind a mutex of its own (`Guarded`, not re-entrant): hold one only
// to copy or change its value, never across a window operation, an engine
// call or a call into another Guarded member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "lorva/api/client.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/audio/permissions.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/config.hpp"
#include "lorva/core/engine.hpp"
#include "lorva/google_auth/client.hpp"
#include "lorva/guarded.hpp"
#include "lorva/error.hpp"
#include "lorva/history/history.hpp"
#include "lorva/lib/account_hooks.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/settings/settings.hpp"
#include "lorva/shell/shell.hpp"
#include "lorva/telemetry/error_note.hpp"
#include "lorva/telemetry/telemetry.hpp"

namespace lorva::lib {

class Bridge;

// The meeting in progress.
struct ActiveMeeting {
    std::string id;
    std::string source_lang;  // "auto" when none was given
    std::string target_lang;
    std::string preset_name;  // empty when none was given or its name is unknown
    std::chrono::steady_clock::time_point started;
    uint32_t utterances = 0;
    uint32_t suggestions_shown = 0;
    uint32_t suggestions_accepted = 0;
    bool preset_used = false;
    bool quota_warning_sent = false;
    bool quota_exceeded_sent = false;
    bool recorded = false;  // the history holds its row
    bool first_transcript_sent = false;
};

// Why a session does not start once the quit has begun.
inline constexpr std::string_view kQuitting = "the application is quitting";
// Why a start that a stop overtook does not start the session.
inline constexpr std::string_view kStartStopped = "the session was stopped before it started";

// The session work a quit waits for, the quit's mark and a stop's mark on a
// start under way. A start counts from its checks to its return; the end
// request of a finished meeting from before the meeting is taken to its
// answer, so that a quit that finds neither counted finds no meeting that
// still needs ending either. Starts run one at a time (AppState::start_order).
//
// Threads: any. Its lock is held for its own fields and, in begin_start and
// unless_starting, for the caller's short check; never across a wait.
class SessionWork {
public:
    // Counts a start, unless the quit has begun or `may_start` (run under the
    // lock) fails; that error then.
    Status begin_start(const std::function<Status()>& may_start) {
        std::lock_guard lock(mutex_);
        if (quitting_) return fail(std::string(kQuitting));
        if (auto allowed = may_start(); !allowed) return allowed;
        ++starts_;
        stopped_ = false;
        return {};
    }
    void end_start() { leave(starts_); }
    // A stop: the start under way, if any, ends what it began instead of
    // starting the session.
    void stop_start() {
        std::lock_guard lock(mutex_);
        if (starts_ > 0) stopped_ = true;
    }
    bool start_stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Runs `fn` with whether a start is counted; none begins meanwhile.
    template <class Fn>
    decltype(auto) unless_starting(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(starts_ > 0);
    }
    void begin_end() {
        std::lock_guard lock(mutex_);
        ++ends_;
    }
    void end_end() { leave(ends_); }
    // From now on no start begins, and a start under way ends what it began.
    void quit() {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    bool quitting() const {
        std::lock_guard lock(mutex_);
        return quitting_;
    }
    // Whether nothing was counted any more before `deadline`.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return idle_.wait_until(lock, deadline, [&] { return starts_ == 0 && ends_ == 0; });
    }

private:
    void leave(int& count) {
        {
            std::lock_guard lock(mutex_);
            --count;
        }
        idle_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int starts_ = 0;
    int ends_ = 0;
    bool quitting_ = false;
    bool stopped_ = false;
};

// Starts `fn` on a thread that nobody joins; the system's text when the
// thread cannot start (`fn` is then dropped unrun).
using DetachedStart = std::function<Status(std::function<void()> fn)>;
inline Status start_detached(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

inline constexpr std::size_t kRecentErrors = 10;
inline constexpr std::size_t kRecentLocalSttTimes = 32;

struct AppState {
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<api::ApiClient> api;
    google_auth::GoogleClient google_client;
    std::shared_ptr<history::History> history;
    // Absent only in tests that need no usage events.
    std::optional<telemetry::Telemetry> telemetry;

    Guarded<audio::PermissionsStatus> permissions;
    Guarded<SessionState> session_state{SessionState::Idle};
    Guarded<bool> paused{false};
    Guarded<std::optional<ActiveMeeting>> meeting;
    Guarded<settings::Settings> settings;
    // Preset id → name, written by `presets_list` and `presets_save`, read
    // by the session start.
    api::PresetNames preset_names;
    // The on-device model file the engine has loaded.
    Guarded<std::optional<std::string>> local_model;
    // Durations of recent on-device recognitions, oldest first.
    Guarded<std::deque<uint32_t>> local_stt_ms;
    // The last errors shown to the user, oldest first.
    Guarded<std::deque<telemetry::ErrorNote>> recent_errors;

    // What the commands need of the application besides the above.
    shell::Shell* shell = nullptr;
    // The handle of the application the state belongs to, for the commands
    // that act on the windows and the session: tasks may outlive the App.
    std::shared_ptr<AppHandle> app;
    // The engine's listener, registered for the whole run.
    std::shared_ptr<Bridge> bridge;
    // Held by a session start for its whole run, so that two starts (a
    // double click) never interleave.
    std::mutex start_order;
    // Held by a stop for its whole run and by a start for its checks and
    // from the service's answer to its return, never across a call to the
    // service: a stop answers at once, and finds a start under way either
    // not yet started (it marks it stopped) or running (it stops it); a
    // start waits for a long stop. Taken only off the main thread; nothing
    // that holds it waits for the main thread.
    std::mutex session_control;
    // Shared with the end-of-meeting threads.
    std::shared_ptr<SessionWork> session_work = std::make_shared<SessionWork>();
    // How the end-of-meeting threads start; tests make it fail.
    DetachedStart start_end_thread = start_detached;
    // The process configuration read at start-up (home and log folders,
    // extra trusted roots).
    Config config;
    // The application data folder; nothing when the shell cannot tell.
    std::optional<std::filesystem::path> data_dir;
    // Called by `get_me` once the account is known.
    AccountHooks account_hooks;
    // Held while this computer's meetings and provider keys are cleared or
    // claimed for an account, so that a sign-out and a change of account
    // never interleave. Taken off the main thread only, before any lock of
    // the service client, and held across disk and keyring work.
    std::mutex local_data;
    // The keyring items of provider keys.
    std::optional<byok::Keychain> keychain;
    // The overlays' hit-test thread, started by the set-up; last, so that it
    // stops before anything above goes.
    std::jthread overlay_hit_test;
};

}  // namespace lorva::lib
