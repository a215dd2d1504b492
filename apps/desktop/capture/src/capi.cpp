// The C functions of the module: the active session and the permission answers.
#include <memory>
#include <mutex>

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

// Whether the server lets us record `which` ("sink monitor" or "source" of the
// defaults): connect, find the device, open a stream and close it again. The
// default input counts only when it is no monitor of an output.
enum class Device : uint8_t { DefaultOutputMonitor, DefaultInput };

int32_t can_record(Device which, std::chrono::milliseconds timeout, std::string_view step) {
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
    if (which == Device::DefaultInput) {
        // A server without a microphone makes a monitor its default source;
        // the microphone source never records one, so neither does the check.
        auto source = (*connection)->source(server->default_source, deadline);
        if (source && !source->monitor_of_sink) device = source->name;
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
    return guarded([] { return can_record(Device::DefaultOutputMonitor, kProbeTimeout, "probe"); }, kFailed);
}

extern "C" int32_t lorva_screen_preflight(void) {
    return guarded([] { return can_record(Device::DefaultOutputMonitor, kPreflightTimeout, "preflight") == kOk ? 1 : 0; },
                   0);
}

extern "C" int32_t lorva_mic_authorization(void) {
    return guarded([] { return can_record(Device::DefaultInput, kMicTimeout, "microphone check"); }, kFailed);
}

extern "C" void lorva_mic_request(void) {
    guarded(
        [] {
            bool granted = lorva_mic_authorization() == kOk;
            lorva::log::info(kTarget, granted ? "microphone access granted" : "microphone access denied");
            return 0;
        },
        0);
}
