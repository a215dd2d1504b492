#include "lorva/audio/devices.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMicTarget = "audio::mic";
constexpr std::string_view kListenerTarget = "audio::devices";
constexpr std::chrono::milliseconds kListTimeout{5000};
constexpr std::chrono::milliseconds kProbeTimeout{2000};
constexpr std::chrono::milliseconds kWatchQueryTimeout{5000};

std::string_view property_name(DeviceProperty property) {
    switch (property) {
        case DeviceProperty::DefaultInput: return "default_input";
        case DeviceProperty::DeviceAlive: return "device_alive";
        case DeviceProperty::SampleRate: return "sample_rate";
    }
    return "?";
}

// ---- preference ----

std::mutex preferred_lock;
std::optional<std::string> preferred;  // guarded by preferred_lock

// ---- listener registry ----

struct Subscriber {
    uint32_t object = kNoObject;
    DeviceProperty property = DeviceProperty::DefaultInput;
    std::shared_ptr<const std::function<void()>> callback;
};

std::atomic<uint64_t> next_token{1};
std::mutex registry_lock;
std::optional<std::map<uint64_t, Subscriber>> subscribers;  // guarded by registry_lock; made on first use

void remove_subscriber(uint64_t token) {
    std::shared_ptr<const std::function<void()>> dropped;  // destroyed outside the lock
    std::lock_guard held(registry_lock);
    if (!subscribers) return;
    if (auto it = subscribers->find(token); it != subscribers->end()) {
        dropped = std::move(it->second.callback);
        subscribers->erase(it);
    }
}

// Calls every callback that watches `property` of `object` (any object when
// none is given), outside the lock.
void notify(DeviceProperty property, std::optional<uint32_t> object) {
    std::vector<std::shared_ptr<const std::function<void()>>> due;
    {
        std::lock_guard held(registry_lock);
        if (!subscribers) return;
        for (const auto& [token, s] : *subscribers)
            if (s.property == property && (!object || s.object == *object)) due.push_back(s.callback);
    }
    for (const auto& callback : due) (*callback)();
}

// ---- the watcher: one connection subscribed to server and source changes ----

// Turns the server's change events into property changes: a server change
// counts only when the default source changed, a source change only when its
// sample rate did (volume changes report the same event all the time).
class Watcher {
public:
    static Result<std::shared_ptr<Watcher>> open(pulse::Deadline deadline) {
        auto connection = pulse::Connection::open("Lorva device watch", deadline);
        if (!connection) return fail(connection.error().text);
        auto watcher = std::shared_ptr<Watcher>(new Watcher(std::move(*connection)));
        auto server = watcher->connection_->server_info(deadline);
        if (!server) return fail(server.error().text);
        watcher->default_source_ = server->default_source;
        auto sources = watcher->connection_->sources(deadline);
        if (!sources) return fail(sources.error().text);
        for (const auto& s : *sources) watcher->rates_[s.index] = s.spec.rate_hz;

        Watcher* self = watcher.get();
        watcher->connection_->on_failure([self](const std::string&) { self->post(Item{.lost = true}); });
        auto subscribed = watcher->connection_->subscribe(
            pulse::Subscription{.sources = true, .server = true},
            [self](const pulse::ChangeEvent& e) { self->post(Item{.event = e}); }, deadline);
        if (!subscribed) return fail(subscribed.error().text);
        try {
            watcher->thread_ = spawn_named("lorva-device-watch", [self](std::stop_token stop) { self->run(stop); });
        } catch (const std::system_error& e) {
            // Registration runs on the microphone's worker: no exception may leave it.
            return fail(std::string("spawn device watch thread: ") + e.what());
        }
        return watcher;
    }

    ~Watcher() {
        if (thread_.joinable()) {
            thread_.request_stop();
            connection_->interrupt();  // a query in progress returns at once
            {
                std::lock_guard held(lock_);
                changed_.notify_all();
            }
            thread_.join();
        }
        // Ends the subscription before the queue it posts to goes.
        connection_.reset();
    }

    bool usable() const {
        std::lock_guard held(lock_);
        return !lost_;
    }

    // Whether the caller runs on this watcher's own thread (in a callback).
    bool on_own_thread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    struct Item {
        pulse::ChangeEvent event;
        bool lost = false;
    };

    explicit Watcher(std::unique_ptr<pulse::Connection> connection) : connection_(std::move(connection)) {}

    // On the connection's main-loop thread: queue and return.
    void post(Item item) {
        std::lock_guard held(lock_);
        if (item.lost) lost_ = true;
        queue_.push_back(item);
        changed_.notify_all();
    }

    void run(std::stop_token stop) {
        for (;;) {
            Item item;
            {
                std::unique_lock held(lock_);
                changed_.wait(held, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (stop.stop_requested()) return;
                item = queue_.front();
                queue_.pop_front();
            }
            if (item.lost) {
                // Every watched source is gone with the server.
                notify(DeviceProperty::DeviceAlive, std::nullopt);
                return;
            }
            handle(item.event);
        }
    }

    void handle(const pulse::ChangeEvent& e) {
        using pulse::Change;
        using pulse::Facility;
        if (e.facility == Facility::Server) {
            auto server = connection_->server_info(pulse::deadline_in(kWatchQueryTimeout));
            if (!server || server->default_source == default_source_) return;
            default_source_ = server->default_source;
            notify(DeviceProperty::DefaultInput, kServerObject);
            return;
        }
        if (e.facility != Facility::Source) return;
        if (e.change == Change::Removed) {
            rates_.erase(e.index);
            notify(DeviceProperty::DeviceAlive, e.index);
            return;
        }
        auto sources = connection_->sources(pulse::deadline_in(kWatchQueryTimeout));
        if (!sources) return;
        auto it = std::ranges::find(*sources, e.index, &pulse::SourceInfo::index);
        if (it == sources->end()) return;
        auto known = rates_.find(e.index);
        const bool rate_changed = known != rates_.end() && known->second != it->spec.rate_hz;
        rates_[e.index] = it->spec.rate_hz;
        if (rate_changed && e.change == Change::Changed) notify(DeviceProperty::SampleRate, e.index);
    }

    std::unique_ptr<pulse::Connection> connection_;
    // Read and written by the watch thread only, after open.
    std::string default_source_;
    std::unordered_map<uint32_t, uint32_t> rates_;  // source index → sample rate

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;  // guarded by lock_
    bool lost_ = false;       // guarded by lock_
    std::jthread thread_;
};

// Declared after the registry: it is destroyed first at exit, so its thread
// never reaches a destroyed registry.
std::mutex watcher_lock;
std::shared_ptr<Watcher> watcher;  // guarded by watcher_lock
// A dead watcher retired by a callback on its own thread: destroying it there
// would join that thread from itself, and the thread still runs on after the
// callback. It goes with the next retirement, or at exit.
std::shared_ptr<Watcher> retired_by_itself;  // guarded by watcher_lock

Status ensure_watcher(pulse::Deadline deadline) {
    std::shared_ptr<Watcher> retired, older;  // dead ones go outside the lock
    std::lock_guard held(watcher_lock);
    if (watcher && watcher->usable()) return {};
    if (retired_by_itself && !retired_by_itself->on_own_thread()) older = std::move(retired_by_itself);
    // At most one watcher's thread is the caller's.
    if (watcher && watcher->on_own_thread()) retired_by_itself = std::move(watcher);
    else retired = std::move(watcher);
    auto opened = Watcher::open(deadline);
    if (!opened) return fail(opened.error());
    watcher = std::move(*opened);
    return {};
}

std::string description_of(const std::vector<pulse::SourceInfo>& sources, const std::string& name) {
    auto it = std::ranges::find(sources, name, &pulse::SourceInfo::name);
    return it == sources.end() ? std::string() : it->description;
}

std::string description_of(const std::vector<pulse::SinkInfo>& sinks, const std::string& name) {
    auto it = std::ranges::find(sinks, name, &pulse::SinkInfo::name);
    return it == sinks.end() ? std::string() : it->description;
}

void add_device(std::vector<DeviceInfo>& list, const std::string& description, const std::string& default_name) {
    if (description.empty()) return;  // a device without a readable name is left out
    list.push_back({description, description, !default_name.empty() && description == default_name});
}

}  // namespace

Result<AudioDevices> list_audio_devices() {
    const auto deadline = pulse::deadline_in(kListTimeout);
    auto failed = [](std::string_view context, const std::string& cause) {
        log::warn(kListenerTarget, "device list failed", {{"context", context}, {"error", cause}});
        return fail(std::string(context));
    };
    auto connection = pulse::Connection::open("Lorva devices", deadline);
    if (!connection) return failed("input devices", connection.error().text);
    // Without an answer there are no defaults: every flag is false.
    auto server = (*connection)->server_info(deadline);
    auto sources = (*connection)->sources(deadline);
    if (!sources) return failed("input devices", sources.error().text);
    auto sinks = (*connection)->sinks(deadline);
    if (!sinks) return failed("output devices", sinks.error().text);

    const std::string default_input = server ? description_of(*sources, server->default_source) : std::string();
    const std::string default_output = server ? description_of(*sinks, server->default_sink) : std::string();
    AudioDevices devices;
    for (const auto& source : *sources)
        if (!source.monitor_of_sink) add_device(devices.inputs, source.description, default_input);
    for (const auto& sink : *sinks) add_device(devices.outputs, sink.description, default_output);
    return devices;
}

std::optional<std::string> preferred_input_device() {
    std::lock_guard held(preferred_lock);
    return preferred;
}

void set_preferred_input_device(std::optional<std::string> device) {
    if (device && device->empty()) device.reset();
    log::info(kMicTarget, "preferred microphone", {{"device", device.value_or("")}});
    std::lock_guard held(preferred_lock);
    preferred = std::move(device);
}

bool any_input_in_use() {
    const auto deadline = pulse::deadline_in(kProbeTimeout);
    auto connection = pulse::Connection::open("Lorva input probe", deadline);
    if (!connection) return false;
    auto sources = (*connection)->sources(deadline);
    if (!sources) return false;
    return std::ranges::any_of(*sources, [](const pulse::SourceInfo& s) { return !s.monitor_of_sink && s.running; });
}

std::optional<DeviceListener> DeviceListener::add(uint32_t object, DeviceProperty property,
                                                  std::function<void()> callback, pulse::Deadline deadline) {
    if (object == kNoObject || !callback) return std::nullopt;
    const uint64_t token = next_token.fetch_add(1);
    {
        std::lock_guard held(registry_lock);
        if (!subscribers) subscribers.emplace();
        (*subscribers)[token] = Subscriber{object, property,
                                           std::make_shared<const std::function<void()>>(std::move(callback))};
    }
    if (auto watching = ensure_watcher(deadline); !watching) {
        remove_subscriber(token);
        log::warn(kListenerTarget, "PulseAudio property listener refused",
                  {{"status", watching.error()}, {"selector", property_name(property)}});
        return std::nullopt;
    }
    return DeviceListener(token, object, property);
}

DeviceListener::~DeviceListener() {
    if (token_ != 0) remove_subscriber(token_);
}

DeviceListener::DeviceListener(DeviceListener&& other) noexcept
    : token_(std::exchange(other.token_, 0)), object_(other.object_), property_(other.property_) {}

DeviceListener& DeviceListener::operator=(DeviceListener&& other) noexcept {
    if (this != &other) {
        if (token_ != 0) remove_subscriber(token_);
        token_ = std::exchange(other.token_, 0);
        object_ = other.object_;
        property_ = other.property_;
    }
    return *this;
}

}  // namespace lorva::audio
