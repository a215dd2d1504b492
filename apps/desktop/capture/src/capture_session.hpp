// One capture of the default output's monitor, delivered as 48 kHz mono float.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lorva/pulse/pulse.hpp"
#include "lorva_capture.h"

namespace lorva::capture {

// Result codes of the C interface.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kRefused = 1;
inline constexpr int32_t kFailed = 2;

int32_t code_of(const pulse::Error& error);

// Started once; stopped by its owner or broken by the server. Follows changes
// of the default output on its own "lorva-capture-follow" thread by moving to
// the new output's monitor.
//
// Lock order: the main-loop lock (held around every callback), then
// `state_lock_`. The sample callback runs with both held. Nothing waits on the
// main loop while holding `state_lock_`.
class CaptureSession {
public:
    // `follow_timeout` bounds each move to a new default output.
    CaptureSession(lorva_capture_sample_fn callback, void* user,
                   std::chrono::milliseconds follow_timeout = std::chrono::seconds(5));
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    int32_t start(std::chrono::milliseconds timeout);
    // After it returns no callback runs for this session. Does not wait for a
    // move to a new default output: that is cut short.
    void stop();
    bool system_stopped() const;

private:
    void deliver(const void* data, std::size_t bytes);  // main-loop thread
    void broken(const std::string& reason);             // main-loop thread
    void follow_default_output(std::stop_token stop);   // follower thread
    void follow_once(std::stop_token stop);
    pulse::Result<std::unique_ptr<pulse::RecordStream>> open_stream(const std::string& monitor,
                                                                    pulse::Deadline deadline);

    const lorva_capture_sample_fn callback_;
    void* const user_;
    const std::chrono::milliseconds follow_timeout_;

    mutable std::mutex state_lock_;
    bool stopped_ = false;
    bool system_stopped_ = false;
    std::vector<float> aligned_;  // main-loop thread only

    std::unique_ptr<pulse::Connection> connection_;
    std::mutex stream_lock_;  // guards stream_ and sink_ against the follower
    std::unique_ptr<pulse::RecordStream> stream_;
    std::string sink_;  // the output whose monitor we record

    std::mutex follow_lock_;
    std::condition_variable_any follow_wake_;
    bool default_may_have_changed_ = false;
    std::jthread follower_;
};

}  // namespace lorva::capture
