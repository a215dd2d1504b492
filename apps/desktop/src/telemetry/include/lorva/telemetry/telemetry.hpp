// The usage-event client: one per process, shared by cheap handle copies.
//
// `capture` stamps an event with the base properties, the sender's identity
// and the UTC time and queues it (at most 500; the oldest go first). A thread
// named "lorva-telemetry" sends the queue as one batch in the PostHog capture
// format every 30 seconds; `shutdown` (at quit) and `flush_blocking` send on
// the calling thread. Without a project key the client is inert, and while
// the usage-statistics switch is off nothing is queued or sent.
//
// Thread safety: every member is safe from any thread. Three locks (identity,
// base properties, queue) are each held only for a copy or a swap, never two
// at once and never during network work. Events are named by `Event`, never
// by free text; the senders of lorva/telemetry/events.hpp build their
// properties.
#pragma once

#include "lorva/clock.hpp"
#include "lorva/config.hpp"
#include "lorva/telemetry/props.hpp"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace lorva::telemetry {

enum class Event {
    AppInstalled,
    AppLaunched,
    FirstSessionStarted,
    SessionStarted,
    FirstTranscript,
    QuotaWarning,
    QuotaExceeded,
    SessionEnded,
    SignInCompleted,
    PermissionGranted,
    SoundTestResult,
    UpgradeClicked,
    AppCrash,
};

// "app_installed", "app_launched", …
std::string_view event_name(Event event);

struct TelemetryOptions {
    std::chrono::milliseconds flush_interval{std::chrono::seconds(30)};
    std::shared_ptr<Clock> clock;  // stamps events (wall time); null: the real clock
};

class Telemetry {
public:
    using Options = TelemetryOptions;

    // Builds the client (key and address from `config` as
    // lorva/telemetry/settings.hpp reads them, the HTTP agent's settings
    // too), starts the flusher when a key is present, and sets the
    // process-wide client (see `global`) unless one is set already. Never
    // fails.
    static Telemetry start(const Config& config, std::string_view app_version, std::string anonymous_id,
                           bool enabled, Options options = {});

    // Queues one event; never waits for the network and never fails.
    void capture(Event event, Props props) const;

    // The signed-in user's id becomes the sender when it is 1 to 64 bytes
    // (after trimming) without white space and without "@".
    void identify(std::string_view user_id) const;
    void set_anonymous(std::string anonymous_id) const;
    // Adds or replaces one base property (through Props::insert).
    void set_base(std::string_view key, std::string_view value) const;
    // Returns the previous state; switching off drops what is queued.
    bool set_enabled(bool on) const;
    bool enabled() const;

    // Sends everything queued now, on the calling thread (at most 10 s).
    void flush_blocking() const;
    // Stops the flusher and sends what is queued on the calling thread, then
    // waits for the flusher to end (it may be finishing a batch of its own,
    // sent in parallel within the same 10 s limit). Nothing is sent after it
    // returns; events captured later stay queued until a `flush_blocking` or
    // another `shutdown`, which sends them on the calling thread as well (the
    // flusher is already stopped; there is nothing more to wait for).
    // When the last handle goes without a shutdown, the flusher is stopped
    // and joined the same way, sending what was queued.
    // Not for crash handlers: they use `capture_and_flush_on_crash`.
    void shutdown() const;

    // For the crash handler: captures and flushes like the pair above unless
    // the calling thread already holds one of this client's locks (it crashed
    // inside the client), in which case nothing is done and false returned.
    bool capture_and_flush_on_crash(Event event, Props props) const noexcept;

    // Events waiting to be sent (for diagnostics and tests).
    std::size_t queued() const;

private:
    struct Inner;
    explicit Telemetry(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    static void run_flusher(Inner& in, std::stop_token stop);

    std::shared_ptr<Inner> inner_;
};

// The process-wide client once `Telemetry::start` has run, else null.
const Telemetry* global();

}  // namespace lorva::telemetry
