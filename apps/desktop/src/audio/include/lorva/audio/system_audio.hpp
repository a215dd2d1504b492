// The speaker channel: the sound other applications play, recorded through the
// capture module's C interface.
//
// One source at a time may run in the process (the capture module has one
// session). While it runs, a "lorva-capture-watchdog" thread checks the
// module once a second and restarts capture when the server stopped the
// stream or no audio came for more than 10 s: up to five times while each
// trouble follows the last good start by less than 60 s, reporting
// `CaptureEvent::Restarted` each time, then `CaptureEvent::Lost`. Chunk time
// stamps run on across restarts.
//
// Start, stop and the watchdog's restart are serialised: a stop that lands
// while the watchdog restarts waits for it and then leaves no session behind.
#pragma once

#include <memory>
#include <thread>

#include "lorva/clock.hpp"
#include "lorva/core/audio.hpp"

namespace lorva::audio {

class SystemAudioSource final : public AudioSource {
public:
    // `exclude_self` is passed to the capture module (which may ignore it).
    // `clock` times the watchdog and the time stamps; the real clock by default.
    explicit SystemAudioSource(bool exclude_self, std::shared_ptr<Clock> clock = nullptr);
    ~SystemAudioSource() override;
    SystemAudioSource(const SystemAudioSource&) = delete;
    SystemAudioSource& operator=(const SystemAudioSource&) = delete;

    // Blocks while the capture module starts (up to about half a minute on an
    // unresponsive server). Errors: "busy: …", "permission_denied: …",
    // "capture_failed: …".
    Status start(std::unique_ptr<AudioSink> sink) override;
    // On return the capture session is gone, the watchdog has ended and the
    // sink has been destroyed. Must not be called from a capture-event handler.
    void stop() override;

private:
    const bool exclude_self_;
    const std::shared_ptr<Clock> clock_;
    bool started_ = false;
    std::jthread watchdog_;
};

}  // namespace lorva::audio
