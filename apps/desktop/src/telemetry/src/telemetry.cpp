#include "lorva/telemetry/telemetry.hpp"

#include "lorva/log.hpp"
#include "lorva/net/http.hpp"
#include "lorva/telemetry/settings.hpp"
#include "lorva/telemetry/time_text.hpp"
#include "lorva/thread.hpp"
#include "lorva/utf8.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace lorva::telemetry {
namespace {

constexpr std::string_view kTarget = "telemetry";
constexpr std::size_t kQueueLimit = 500;
constexpr auto kSendLimit = std::chrono::seconds(10);

// How many of the client's locks the current thread holds, so that a crash
// inside the client does not make the crash handler wait for itself.
thread_local int t_locks_held = 0;

template <class Mutex>
class Held {
public:
    explicit Held(Mutex& m) : lock_(m) { ++t_locks_held; }
    ~Held() { --t_locks_held; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::lock_guard<Mutex> lock_;
};

std::atomic<const Telemetry*> g_global{nullptr};

bool has_white_space(std::string_view s) {
    uint32_t cp;
    std::size_t len;
    for (std::size_t i = 0; i < s.size(); i += len)
        if (utf8::decode_at(s, i, cp, len) && utf8::is_white_space(cp)) return true;
    return false;
}

}  // namespace

std::string_view event_name(Event event) {
    static constexpr std::array<std::string_view, 13> kNames = {
        "app_installed",  "app_launched",  "first_session_started", "session_started", "first_transcript",
        "quota_warning",  "quota_exceeded", "session_ended",        "sign_in_completed", "permission_granted",
        "sound_test_result", "upgrade_clicked", "app_crash",
    };
    return kNames[static_cast<std::size_t>(event)];
}

struct Telemetry::Inner {
    explicit Inner(const Config& config) : http(net::ClientSettings::from(config)) {}

    std::string endpoint;
    std::optional<std::string> key;
    mutable std::mutex id_mutex;
    std::string distinct_id;
    mutable std::mutex base_mutex;
    Props base;
    mutable std::mutex queue_mutex;
    std::deque<nlohmann::json> events;
    std::condition_variable_any wake;
    std::atomic<bool> enabled{false};
    Options options;
    net::Client http;
    // Declared last: the last handle's destructor stops and joins it before
    // anything it uses goes. Shutdown does so earlier, so that nothing is
    // still sending once shutdown has returned.
    std::mutex flusher_mutex;
    std::jthread flusher;

    std::chrono::system_clock::time_point now() const { return options.clock->wall(); }

    std::deque<nlohmann::json> take() {
        Held lock(queue_mutex);
        return std::exchange(events, {});
    }

    void send(std::deque<nlohmann::json> batch) const {
        if (!key || batch.empty() || !enabled.load()) return;
        const auto count = static_cast<std::int64_t>(batch.size());
        nlohmann::json body = {{"api_key", *key}, {"batch", nlohmann::json::array()}};
        for (auto& event : batch) body["batch"].push_back(std::move(event));

        net::Request request{.method = "POST", .url = endpoint};
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        request.timeout = kSendLimit;
        request.connect_timeout = kSendLimit;
        request.fresh_connection = true;
        // Only the status tells whether the batch was taken; the answer's size does not matter.
        request.discard_body = true;
        auto answer = http.send(request);
        if (answer && answer->status < 400) {
            log::debug(kTarget, "telemetry batch sent", {{"count", count}});
        } else {
            std::string error = answer ? "HTTP status " + std::to_string(answer->status) : answer.error();
            log::debug(kTarget, "telemetry batch dropped", {{"error", error}, {"count", count}});
        }
    }
};

Telemetry Telemetry::start(const Config& config, std::string_view app_version, std::string anonymous_id,
                           bool enabled, Options options) {
    auto inner = std::make_shared<Inner>(config);
    inner->key = project_key(config);
    const std::string host = posthog_host(config);
    inner->endpoint = host + "/capture/";
    inner->base.insert("platform", PropValue("linux"));
    inner->base.insert("app_version", PropValue(app_version));
    log::info(kTarget, "telemetry: POSTHOG_KEY decides this; privacy.telemetry can turn it off",
              {{"posthog", inner->key.has_value()}, {"enabled", enabled}, {"host", host}});
    inner->distinct_id = std::move(anonymous_id);
    inner->enabled = enabled;
    inner->options = std::move(options);
    if (!inner->options.clock) inner->options.clock = real_clock();

    Telemetry handle(inner);
    if (inner->key) {
        try {
            std::lock_guard lock(inner->flusher_mutex);
            inner->flusher = spawn_named("lorva-telemetry",
                                         [in = inner.get()](std::stop_token stop) { run_flusher(*in, stop); });
        } catch (const std::exception& e) {
            log::warn(kTarget, "telemetry flusher not started", {{"error", e.what()}});
        }
    }
    const Telemetry* expected = nullptr;
    auto* copy = new Telemetry(handle);  // lives for the rest of the process
    if (!g_global.compare_exchange_strong(expected, copy)) delete copy;
    return handle;
}

void Telemetry::run_flusher(Inner& in, std::stop_token stop) {
    for (;;) {
        std::deque<nlohmann::json> batch;
        bool stopped;
        {
            std::unique_lock lock(in.queue_mutex);
            // A stop that came before this wait (while sending, or before the
            // first wait) is seen at once instead of after a whole interval.
            in.wake.wait_for(lock, stop, in.options.flush_interval, [] { return false; });
            ++t_locks_held;
            batch = std::exchange(in.events, {});
            stopped = stop.stop_requested();
            --t_locks_held;
        }
        in.send(std::move(batch));
        if (stopped) return;
    }
}

void Telemetry::capture(Event event, Props props) const {
    Inner& in = *inner_;
    if (!in.key || !in.enabled.load()) return;
    Props base;
    {
        Held lock(in.base_mutex);
        base = in.base;
    }
    auto properties = props.merged(base).to_json();
    {
        Held lock(in.id_mutex);
        properties["distinct_id"] = in.distinct_id;
    }
    properties["$lib"] = "lorva-desktop";
    nlohmann::json object = {
        {"event", std::string(event_name(event))},
        {"properties", std::move(properties)},
        {"timestamp", utc_event_time(in.now())},
    };
    Held lock(in.queue_mutex);
    if (in.events.size() >= kQueueLimit) in.events.pop_front();
    in.events.push_back(std::move(object));
}

void Telemetry::identify(std::string_view user_id) const {
    auto id = utf8::trim(user_id);
    bool accepted = !id.empty() && id.size() <= 64 && !has_white_space(id) &&
                    id.find('@') == std::string_view::npos;
    if (!accepted) {
        log::debug(kTarget, "telemetry: refused a distinct_id that is not a user id");
        return;
    }
    Held lock(inner_->id_mutex);
    inner_->distinct_id = std::string(id);
}

void Telemetry::set_anonymous(std::string anonymous_id) const {
    Held lock(inner_->id_mutex);
    inner_->distinct_id = std::move(anonymous_id);
}

void Telemetry::set_base(std::string_view key, std::string_view value) const {
    Props copy;
    {
        Held lock(inner_->base_mutex);
        copy = inner_->base;
    }
    // The gate logs outside the lock; only a passing pair replaces the map.
    if (!copy.insert(key, PropValue(value))) return;
    Held lock(inner_->base_mutex);
    inner_->base.insert(key, PropValue(value));
}

bool Telemetry::set_enabled(bool on) const {
    bool previous = inner_->enabled.exchange(on);
    if (previous && !on) {
        Held lock(inner_->queue_mutex);
        inner_->events.clear();
        log::info(kTarget, "telemetry off: queued events dropped");
    }
    return previous;
}

bool Telemetry::enabled() const { return inner_->enabled.load(); }

void Telemetry::flush_blocking() const { inner_->send(inner_->take()); }

void Telemetry::shutdown() const {
    {
        std::lock_guard lock(inner_->flusher_mutex);
        inner_->flusher.request_stop();
    }
    flush_blocking();
    // The flusher may be finishing a batch it took before the stop; that batch
    // is no longer queued, so wait for it rather than let it be cut off at exit.
    // Joined under the lock: a second shutdown waits for the first, then finds
    // nothing to join (it still sends what was captured since, above).
    std::lock_guard lock(inner_->flusher_mutex);
    if (inner_->flusher.joinable() && inner_->flusher.get_id() != std::this_thread::get_id())
        inner_->flusher.join();
}

bool Telemetry::capture_and_flush_on_crash(Event event, Props props) const noexcept {
    if (t_locks_held > 0) return false;
    try {
        capture(event, std::move(props));
        flush_blocking();
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t Telemetry::queued() const {
    Held lock(inner_->queue_mutex);
    return inner_->events.size();
}

const Telemetry* global() { return g_global.load(); }

}  // namespace lorva::telemetry
