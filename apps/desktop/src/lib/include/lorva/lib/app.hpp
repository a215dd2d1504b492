// The application handle: the shell, the process configuration and, once
// the set-up has built it, the shared state. Everything that acts for the
// application (start-up, command dispatch, capture callbacks, emitters)
// holds a reference to the one App, which lives as long as the run.
//
// Threads: any thread may read the state; it is set once, on the main
// thread, by the set-up.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "lorva/config.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::lib {

struct AppState;
class App;

// What a thread that may outlive the App holds instead of a reference: it
// reaches the App only while the App exists, and the App's destruction
// waits for a call already inside. Not re-entrant: `fn` must not take the
// handle again, nor call what does (the engine's start and stop report to
// the bridge on the calling thread); and it is held only for short steps,
// never across a wait for the service, which the App's end would wait for.
class AppHandle {
public:
    explicit AppHandle(App& app) : app_(&app) {}
    // Runs `fn` with the App unless it is gone; whether it ran.
    template <class Fn>
    bool with(Fn&& fn) {
        std::shared_lock lock(mutex_);
        if (app_ == nullptr) return false;
        Inside inside;
        std::forward<Fn>(fn)(*app_);
        return true;
    }
    // Whether the calling thread is inside `with` of a handle: what the
    // threads that report engine events must never be.
    static bool held_here() { return depth_ > 0; }
    void detach() {
        std::unique_lock lock(mutex_);
        app_ = nullptr;
    }

private:
    struct Inside {
        Inside() { ++depth_; }
        ~Inside() { --depth_; }
    };
    static inline thread_local int depth_ = 0;
    std::shared_mutex mutex_;
    App* app_;
};

class App {
public:
    App(shell::Shell& shell, Config config)
        : shell_(shell), config_(std::move(config)), handle_(std::make_shared<AppHandle>(*this)) {}
    ~App() { handle_->detach(); }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    shell::Shell& shell() const { return shell_; }
    const Config& config() const { return config_; }

    // Null until the set-up hands the state over.
    std::shared_ptr<AppState> state() const { return state_.load(); }
    void manage(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }

    // For threads that may still run when the App goes.
    std::shared_ptr<AppHandle> handle() const { return handle_; }

private:
    shell::Shell& shell_;
    Config config_;
    std::atomic<std::shared_ptr<AppState>> state_;
    std::shared_ptr<AppHandle> handle_;
};

}  // namespace lorva::lib
