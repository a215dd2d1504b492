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
std::deque<int32_t> codes;
int32_t health = 0;
bool health_held = false;
bool health_blocked = false;
bool start_held = false;
bool start_blocked = false;
int start_count = 0;
int stop_count = 0;
lorva_capture_sample_fn callback = nullptr;  // the active session's, or null
std::mutex state_lock;                       // like the module's session lock

constexpr auto kLimit = std::chrono::seconds(30);

}  // namespace

void reset() {
    std::lock_guard held(lock);
    codes.clear();
    health = 0;
    health_held = false;
    start_held = false;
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

void hold_health(bool hold) {
    std::lock_guard held(lock);
    health_held = hold;
    changed.notify_all();
}

bool wait_health_held() {
    std::unique_lock held(lock);
    return changed.wait_for(held, kLimit, [] { return health_blocked; });
}

void hold_start(bool hold) {
    std::lock_guard held(lock);
    start_held = hold;
    changed.notify_all();
}

bool wait_start_held() {
    std::unique_lock held(lock);
    return changed.wait_for(held, kLimit, [] { return start_blocked; });
}

bool deliver(intptr_t frames, float value) {
    std::lock_guard session(state_lock);
    lorva_capture_sample_fn fn;
    {
        std::lock_guard held(lock);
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
        if (start_held) {
            start_blocked = true;
            changed.notify_all();
            changed.wait(held, [] { return !start_held; });
            start_blocked = false;
        }
    }
    std::lock_guard session(state_lock);
    std::lock_guard held(lock);
    if (!fn) return 2;
    ++start_count;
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
    if (health_held) {
        health_blocked = true;
        changed.notify_all();
        changed.wait(held, [] { return !health_held; });
        health_blocked = false;
    }
    if (!callback) return 1;
    return health;
}

extern "C" int32_t lorva_capture_probe(void) { return 0; }
extern "C" int32_t lorva_screen_preflight(void) { return 1; }
extern "C" int32_t lorva_mic_authorization(void) { return 0; }
extern "C" void lorva_mic_request(void) {}
extern "C" char* lorva_frontmost_bundle_id(void) { return nullptr; }
extern "C" char* lorva_running_bundle_ids(void) { return strdup(""); }
extern "C" void lorva_string_free(char* text) { free(text); }
