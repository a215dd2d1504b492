// The C functions of the module: the active session and the permission answers.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture_session.hpp"
#include "lorva/log.hpp"
#include "lorva_capture.h"

namespace lorva::capture {
namespace {

constexpr std::string_view kTarget = "capture";
constexpr std::chrono::milliseconds kStartTimeout{15000};
constexpr std::chrono::milliseconds kProbeTimeout{10000};
constexpr std::chrono::milliseconds kPreflightTimeout{3000};
constexpr std::chrono::milliseconds kMicTimeout{5000};

// Serialises start and stop, so that two overlapping calls can never each
// store a session of their own and leave one running unseen.
std::mutex operation_lock;
// Guards only `active_session`; health reads it without waiting for a start.
std::mutex session_lock;
std::unique_ptr<CaptureSession> active_session;

std::unique_ptr<CaptureSession> take_active() {
    std::lock_guard lock(session_lock);
    return std::move(active_session);
}

// Whether the server lets us record `which`: connect, find the device, open a
// stream and close it again. The input is the one the microphone source would
// record, so the answer speaks of the device a session uses.
enum class Device : uint8_t { DefaultOutputMonitor, Microphone };

int32_t can_record(Device which, const char* chosen_input, std::chrono::milliseconds timeout, std::string_view step) {
    auto deadline = pulse::deadline_in(timeout);
    auto connection = pulse::Connection::open("Lorva probe", deadline);
    if (!connection) {
        log::warn(kTarget, std::string(step) + ": " + connection.error().text);
        return code_of(connection.error());
    }
    auto server = (*connection)->server_info(deadline);
    if (!server) {
        log::warn(kTarget, std::string(step) + ": " + server.error().text);
        return code_of(server.error());
    }
    std::string device;
    if (which == Device::Microphone) {
        auto sources = (*connection)->sources(deadline);
        if (!sources) {
            log::warn(kTarget, std::string(step) + ": " + sources.error().text);
            return code_of(sources.error());
        }
        std::optional<std::string> wanted;
        if (chosen_input && *chosen_input) wanted = chosen_input;
        if (const auto* input = pulse::choose_input(*sources, server->default_source, wanted).chosen)
            device = input->name;
    } else if (!server->default_sink.empty()) {
        auto sink = (*connection)->sink(server->default_sink, deadline);
        if (sink) device = sink->monitor_source;
    }
    if (device.empty()) {
        log::warn(kTarget, std::string(step) + ": no default device");
        return kFailed;
    }
    pulse::RecordOptions options;
    options.device = device;
    options.stream_name = "Lorva probe";
    auto stream = (*connection)->record(options, nullptr, nullptr, deadline);
    if (!stream) {
        log::warn(kTarget, std::string(step) + ": " + stream.error().text);
        return code_of(stream.error());
    }
    return kOk;
}

template <class Fn>
auto guarded(Fn&& fn, decltype(fn()) on_error) noexcept -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        return on_error;
    }
}

}  // namespace
}  // namespace lorva::capture

using namespace lorva::capture;

extern "C" int32_t lorva_capture_start(lorva_capture_sample_fn callback, void* user, bool exclude_self) {
    (void)exclude_self;  // a monitor records every application; nothing to leave out
    if (!callback) {
        lorva::log::error(kTarget, "lorva_capture_start: null callback");
        return kFailed;
    }
    return guarded(
        [&]() -> int32_t {
            std::lock_guard operation(operation_lock);
            if (auto old = take_active()) old->stop();
            auto session = std::make_unique<CaptureSession>(callback, user);
            int32_t code = session->start(kStartTimeout);
            if (code != kOk) return code;
            std::lock_guard lock(session_lock);
            active_session = std::move(session);
            return kOk;
        },
        kFailed);
}

extern "C" void lorva_capture_stop(void) {
    guarded(
        [] {
            std::lock_guard operation(operation_lock);
            if (auto old = take_active()) old->stop();
            return 0;
        },
        0);
}

extern "C" int32_t lorva_capture_health(void) {
    return guarded(
        []() -> int32_t {
            std::lock_guard lock(session_lock);
            if (!active_session) return 1;
            return active_session->system_stopped() ? kFailed : kOk;
        },
        kFailed);
}

extern "C" int32_t lorva_capture_probe(void) {
    return guarded([] { return can_record(Device::DefaultOutputMonitor, nullptr, kProbeTimeout, "probe"); }, kFailed);
}

extern "C" int32_t lorva_screen_preflight(void) {
    return guarded([] { return can_record(Device::DefaultOutputMonitor, nullptr, kPreflightTimeout, "preflight") == kOk ? 1 : 0; },
                   0);
}

extern "C" int32_t lorva_mic_authorization(const char* device) {
    return guarded([&] { return can_record(Device::Microphone, device, kMicTimeout, "microphone check"); }, kFailed);
}

extern "C" void lorva_mic_request(const char* device) {
    guarded(
        [&] {
            bool granted = lorva_mic_authorization(device) == kOk;
            lorva::log::info(kTarget, granted ? "microphone access granted" : "microphone access denied");
            return 0;
        },
        0);
}
