/*
 * Queues crash reports and posts them over HTTP from one background thread. init takes over the
 * previous run's signal record and, given a usable DSN, publishes a Client through g_current,
 * where the free functions capture and flush find it. Client::capture filters and serialises an
 * event on the caller's thread and queues the finished envelope; run posts the envelopes one at a
 * time. init must come before report_pending_signal_crash, which reports the record init stored.
 */
#include "client.hpp"

#include "lorva/log.hpp"
#include "lorva/logfile/logfile.hpp"
#include "lorva/net/http.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/telemetry/props.hpp"
#include "lorva/telemetry/settings.hpp"
#include "lorva/telemetry/time_text.hpp"
#include "lorva/thread.hpp"

#include <openssl/rand.h>

#include <execinfo.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace lorva::crash {
namespace {

constexpr std::string_view kTarget = "crash";
constexpr std::size_t kQueueLimit = 32;

// True while this thread changes the queue under mutex_ in Client::capture. A crash handler on the
// same thread then gets false from capture and flush instead of locking mutex_ again and hanging.
thread_local bool t_in_client = false;

std::atomic<std::shared_ptr<Client>> g_current;
std::mutex g_state_mutex;
std::optional<std::filesystem::path> g_state_dir;
struct PendingSignal {
    int sig = 0;
    long long unix_seconds = 0;
};
std::optional<PendingSignal> g_pending;

// Gives 32 lowercase hex digits for 16 random bytes; zero padding keeps the length fixed, so byte
// 10 becomes "0a". std::random_device is used only when RAND_bytes fails.
std::string new_event_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// A text that breaks the token rule is replaced whole: "TypeError" gives "typeerror", but "bad
// thing" gives "unknown" because of its space.
std::string sanitised(std::string_view text) { return telemetry::sanitize_tag(text).value_or("unknown"); }

std::optional<PendingSignal> take_record(const std::filesystem::path& dir) {
    auto path = record_path(dir);
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string word;
    PendingSignal record;
    bool ok = static_cast<bool>(in >> word >> record.sig >> record.unix_seconds) && word == "signal" && record.sig > 0;
    in.close();
    std::error_code ec;
    // Removed even when malformed, so that a bad record does not come back at every start.
    std::filesystem::remove(path, ec);
    if (!ok) return std::nullopt;
    return record;
}

}  // namespace

std::atomic<bool> g_fatal_reported{false};

Client::Client(ClientSettings settings, net::ClientSettings http)
    : settings_(std::move(settings)), http_(std::move(http)) {
    thread_ = spawn_named("lorva-crash", [this](std::stop_token stop) { run(std::move(stop)); });
}

// Stopping does not discard the queue: the wait in run still returns true while envelopes remain,
// so they are posted before the thread ends.
Client::~Client() {
    thread_.request_stop();
    wake_.notify_all();
}

bool Client::capture(CrashEvent event) {
    if (t_in_client) return false;  // a crash inside this very function
    auto filtered = before_send(std::move(event));
    if (!filtered) return false;
    auto now = telemetry::utc_seconds_z(std::chrono::system_clock::now());
    std::string body = envelope(*filtered, settings_, new_event_id(), now);
    {
        std::lock_guard lock(mutex_);
        t_in_client = true;
        // With 32 envelopes waiting the new report is refused and the earlier ones stay.
        bool room = queue_.size() < kQueueLimit;
        if (room) queue_.push_back(std::move(body));
        t_in_client = false;
        if (!room) return false;
    }
    wake_.notify_all();
    return true;
}

bool Client::flush(std::chrono::milliseconds limit) {
    if (t_in_client) return false;
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because run pops an envelope before posting it; sending_
    // covers that gap. True means nothing is left to post, not that the server accepted it.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
}

void Client::run(std::stop_token stop) {
    for (;;) {
        std::string body;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            body = std::move(queue_.front());
            queue_.pop_front();
            sending_ = true;
        }
        net::Request request{.method = "POST", .url = settings_.dsn.envelope_url};
        request.headers.push_back({"Content-Type", "application/x-sentry-envelope"});
        std::string client_name = settings_.release;  // "lorva-desktop@1.2.3" → "lorva-desktop/1.2.3"
        std::ranges::replace(client_name, '@', '/');
        request.headers.push_back({"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=" + settings_.dsn.public_key +
                                                         ", sentry_client=" + client_name});
        request.body = std::move(body);
        request.timeout = std::chrono::seconds(10);
        request.connect_timeout = std::chrono::seconds(10);
        auto answer = http_.send(request);
        // A transport error or a status from 400 up is only logged. The envelope is not queued
        // again, so one failure does not hold up flush or later reports.
        if (!answer || answer->status >= 400)
            log::debug(kTarget, "crash report not delivered",
                       {{"error", answer ? "HTTP status " + std::to_string(answer->status) : answer.error()}});
        {
            std::lock_guard lock(mutex_);
            sending_ = false;
        }
        idle_.notify_all();
    }
}

std::shared_ptr<Client> current_client() { return g_current.load(); }
void set_current_client(std::shared_ptr<Client> client) { g_current.store(std::move(client)); }

std::optional<std::filesystem::path> state_dir() {
    std::lock_guard lock(g_state_mutex);
    return g_state_dir;
}

std::filesystem::path record_path(const std::filesystem::path& dir) { return dir / "crash.pending"; }

std::string signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal " + std::to_string(sig);
    }
}

std::vector<std::uintptr_t> stack_frames() {
    void* frames[64];
    int n = backtrace(frames, 64);
    std::vector<std::uintptr_t> out;
    // Entry 0 lies in this function itself and is left out, so there are at most 63 frames.
    for (int i = 1; i < n; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
    return out;
}

Guard::Guard(std::shared_ptr<Client> client) : client_(std::move(client)) {}

Guard::~Guard() {
    if (!client_) return;
    client_->flush(std::chrono::seconds(2));
    // Cleared only while it is still this guard's client, so one published by a later init stays
    // in use.
    if (current_client() == client_) set_current_client(nullptr);
}

std::optional<Guard> init(const Config& config, std::string_view version, std::optional<std::filesystem::path> dir) {
    if (!dir) dir = logfile::default_dir(config);
    {
        std::lock_guard lock(g_state_mutex);
        g_state_dir = dir;
        // Taken before the DSN is looked at, so the record is consumed, and its usage event can
        // still go out, when crash reporting is off.
        if (dir) g_pending = take_record(*dir);
    }
    std::string dsn_text = telemetry::sentry_dsn(config);
    if (dsn_text.empty()) {
        log::info(kTarget, "crash reporting: SENTRY_DSN unset, Sentry disabled");
        return std::nullopt;
    }
    auto dsn = Dsn::parse(dsn_text);
    // An address that check_url refuses turns dsn into an error, so both kinds of failure leave
    // through the branch below.
    if (dsn) {
        // Plain http only to loopback, as for every other request.
        if (auto allowed = net::check_url(dsn->envelope_url); !allowed) dsn = fail(allowed.error());
    }
    if (!dsn) {
        // Never stops the start-up; the DSN itself is not logged.
        log::info(kTarget, "crash reporting: SENTRY_DSN invalid, Sentry disabled", {{"error", dsn.error()}});
        return std::nullopt;
    }
    ClientSettings settings{*dsn, "lorva-desktop@" + std::string(version), "production"};
    auto client = std::make_shared<Client>(std::move(settings), net::ClientSettings::from(config));
    set_current_client(client);
    log::info(kTarget, "crash reporting: Sentry enabled", {{"release", client->settings().release}});
    return Guard(client);
}

void capture(CrashEvent event) {
    if (auto client = current_client()) client->capture(std::move(event));
}

bool flush(std::chrono::milliseconds limit) {
    auto client = current_client();
    return client ? client->flush(limit) : true;
}

void report_pending_signal_crash() {
    std::optional<PendingSignal> pending;
    {
        std::lock_guard lock(g_state_mutex);
        // Emptied under the lock, so a second call finds nothing and cannot report the same crash
        // twice.
        pending = std::exchange(g_pending, std::nullopt);
    }
    if (!pending) return;
    std::string name = signal_name(pending->sig);
    log::error(kTarget, "panic", {{"location", name}, {"payload_type", "signal"}});
    CrashEvent event;
    event.level = "fatal";
    event.exceptions.push_back({"panic", "panic at " + name + " (payload: signal)", {}});
    // The tag stops before_send from replacing the value above, such as "panic at SIGSEGV
    // (payload: signal)", with "redacted".
    event.tags = {{"lorva_scrubbed", "1"}, {"location", name}};
    event.timestamp = telemetry::utc_seconds_z(std::chrono::system_clock::time_point(std::chrono::seconds(pending->unix_seconds)));
    capture(std::move(event));
    // Independent of the crash client, but null until Telemetry::start has run; called earlier,
    // this function would lose the usage event, as the record is already used up.
    if (const auto* usage = telemetry::global())
        usage->capture(telemetry::Event::AppCrash, telemetry::events::app_crash_panic_props("signal"));
}

// Only the three sanitised tokens reach the log and the crash report; the page's properties go to
// the usage event alone, through Props::from_json. Kind "Render" at "Main:12" without a name gives
// type "error" and value "render at main:12".
void report_ui_error(std::string_view kind, const std::optional<std::string>& name,
                     const std::optional<std::string>& location, const std::optional<nlohmann::json>& props) {
    auto k = sanitised(kind), n = sanitised(name.value_or("error")), l = sanitised(location.value_or("unknown"));
    log::error(kTarget, "ui error reported", {{"kind", k}, {"error", n}, {"location", l}});
    CrashEvent event;
    event.level = "error";
    event.exceptions.push_back({n, k + " at " + l, {}});
    event.tags = {{"lorva_scrubbed", "1"}, {"location", l}, {"kind", k}};
    capture(std::move(event));
    if (const auto* usage = telemetry::global())
        telemetry::events::app_crash_ui(*usage, k, n, l, props ? telemetry::Props::from_json(*props) : telemetry::Props{});
}

}  // namespace lorva::crash
