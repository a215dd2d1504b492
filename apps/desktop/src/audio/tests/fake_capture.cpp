/*
 * Replaces the C capture module with a scripted one, so the system audio source can be tested
 * without real capture. A start takes the next scripted code and, on 0, keeps the callback that
 * deliver() feeds with constant samples; a stop clears it, and health depends on it. Gates let a
 * test hold a start or health call midway. When both locks are needed, `state_lock` comes before
 * `lock`; it is held through a delivery, so a stop waits for a running callback.
 */
#include "fake_capture.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "lorva_capture.h"

namespace fake_capture {
namespace {

std::mutex lock;
std::condition_variable changed;
// Results for the coming starts, front first. Once it is empty, starts succeed.
std::deque<int32_t> codes;
int32_t health = 0;
constexpr auto kLimit = std::chrono::seconds(30);

// A point where a call of the module can be held up by the test.
struct Gate {
    bool held = false;
    bool blocked = false;  // a call waits at the gate now

    // The caller holds `lock`. Waiting releases it, so the test can still open the gate; there is
    // no time limit on this side.
    void pass(std::unique_lock<std::mutex>& locked) {
        if (!held) return;
        blocked = true;
        changed.notify_all();
        changed.wait(locked, [&] { return !held; });
        blocked = false;
    }
    void hold(bool hold) {
        std::lock_guard locked(lock);
        held = hold;
        changed.notify_all();
    }
    bool wait_blocked() {
        std::unique_lock locked(lock);
        return changed.wait_for(locked, kLimit, [&] { return blocked; });
    }
};

Gate health_gate;
Gate start_gate;
int start_count = 0;
int stop_count = 0;
lorva_capture_sample_fn callback = nullptr;  // the active session's, or null
std::mutex state_lock;                       // like the module's session lock

}  // namespace

void reset() {
    std::lock_guard held(lock);
    codes.clear();
    health = 0;
    // Opening the gates lets calls still waiting there go on, once the notify below wakes them.
    health_gate.held = false;
    start_gate.held = false;
    start_count = stop_count = 0;
    callback = nullptr;
    changed.notify_all();
}

void script_start_codes(std::deque<int32_t> next) {
    std::lock_guard held(lock);
    codes = std::move(next);
}

void set_health(int32_t value) {
    std::lock_guard held(lock);
    health = value;
}

void hold_health(bool hold) { health_gate.hold(hold); }
bool wait_health_held() { return health_gate.wait_blocked(); }
void hold_start(bool hold) { start_gate.hold(hold); }
bool wait_start_held() { return start_gate.wait_blocked(); }

bool deliver(intptr_t frames, float value) {
    std::lock_guard session(state_lock);
    lorva_capture_sample_fn fn;
    {
        std::lock_guard held(lock);
        // Copied so that `lock` is free during the callback, while the session lock stays held.
        fn = callback;
    }
    if (!fn) return false;
    std::vector<float> samples(static_cast<size_t>(frames), value);
    fn(samples.data(), frames, 48000, 1, nullptr);
    return true;
}

int starts() {
    std::lock_guard held(lock);
    return start_count;
}

int stops() {
    std::lock_guard held(lock);
    return stop_count;
}

bool active() {
    std::lock_guard held(lock);
    return callback != nullptr;
}

bool wait_stops(int count) {
    std::unique_lock held(lock);
    return changed.wait_for(held, kLimit, [&] { return stop_count >= count; });
}

}  // namespace fake_capture

using namespace fake_capture;

extern "C" int32_t lorva_capture_start(lorva_capture_sample_fn fn, void*, bool) {
    {
        std::unique_lock held(lock);
        // Passed before the session lock is taken, so a held start does not block a delivery or a
        // stop.
        start_gate.pass(held);
    }
    std::lock_guard session(state_lock);
    std::lock_guard held(lock);
    // A null callback is refused without being counted or using up a scripted code.
    if (!fn) return 2;
    ++start_count;
    // A failed start therefore ends any earlier session too.
    callback = nullptr;
    int32_t code = 0;
    if (!codes.empty()) {
        code = codes.front();
        codes.pop_front();
    }
    if (code == 0) callback = fn;
    changed.notify_all();
    return code;
}

extern "C" void lorva_capture_stop(void) {
    std::lock_guard session(state_lock);
    std::lock_guard held(lock);
    ++stop_count;
    callback = nullptr;
    changed.notify_all();
}

extern "C" int32_t lorva_capture_health(void) {
    std::unique_lock held(lock);
    health_gate.pass(held);
    // Without a session the result is 1, whatever set_health() said. The check follows the gate,
    // so a held call reports the state at its release.
    if (!callback) return 1;
    return health;
}

extern "C" int32_t lorva_capture_probe(void) { return 0; }
extern "C" int32_t lorva_screen_preflight(void) { return 1; }
extern "C" int32_t lorva_mic_authorization(const char*) { return 0; }
extern "C" void lorva_mic_request(const char*) {}
extern "C" char* lorva_frontmost_bundle_id(void) { return nullptr; }
// Allocated on the heap, because lorva_string_free() passes it to free().
extern "C" char* lorva_running_bundle_ids(void) { return strdup(""); }
extern "C" void lorva_string_free(char* text) { free(text); }
