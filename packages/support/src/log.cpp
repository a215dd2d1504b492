/*
 * Filters log records by level and target, prints those that pass to standard output and hands
 * them to observers. Everything hangs on one process-wide `State`: `write` asks `enabled`, builds
 * a `Record`, then prints and notifies under the shared lock, while changes to the filter, the
 * output or the observers take the exclusive lock. An observer must therefore neither log nor make
 * such a change itself. Until `init` has run there is no output, so records reach observers alone.
 */
#include "lorva/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <charconv>
#include <mutex>
#include <shared_mutex>

namespace lorva::log {
namespace {

struct State {
    std::shared_mutex mutex;
    Filter filter = Filter::from_env_value(nullptr);
    std::vector<std::pair<ObserverId, std::function<void(const Record&)>>> observers;
    ObserverId next_id = 1;
    std::shared_ptr<spdlog::logger> out;
};

// Built on first use, so code that logs during static initialisation finds it ready.
State& state() {
    static State s;
    return s;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: break;
    }
    return spdlog::level::off;
}

std::shared_ptr<spdlog::logger> make_stdout(bool colour) {
    spdlog::sink_ptr sink;
    if (colour) sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    else sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("lorva", sink);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    // The `Filter` has already decided by the time a record gets here; spdlog's own default level
    // of info would drop trace and debug again.
    logger->set_level(spdlog::level::trace);
    return logger;
}

// A variable that is set but empty does not count, so colour stays on.
bool no_color(const Config& config) { return config.no_color.has_value() && !config.no_color->empty(); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Text in a field can come from outside (a server's error message, a device
// name): no byte of it may act on a terminal or start a forged line. Control
// characters (C0, DEL, and C1 as UTF-8) become escapes; other bytes, valid
// UTF-8 or not, pass as they are.
void append_escaped(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unicode = [&out](unsigned code) {
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xf];
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            unicode(c);
        } else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
            unicode(static_cast<unsigned char>(value[++i]));  // U+0080 to U+009F
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string Field::render_double(double v) {
    // The shortest form that reads back as the same double takes at most 24 characters, as in
    // -2.2250738585072014e-308.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string("nan");
}

std::string_view level_name(Level level) {
    static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
    // The level is the index, so the names must stand in the order of the enum's values.
    return kNames[static_cast<int>(level)];
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // Taken as unsigned char because `tolower` is undefined for negative values, which bytes above
    // 0x7f can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

std::optional<std::string> Record::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return f.value;
    return std::nullopt;
}

// Text from outside belongs in a field's value: the target, the message and the field names are
// written as they are.
std::string render(const Record& record) {
    std::string out = record.target;
    out += ": ";
    out += record.message;
    for (const auto& f : record.fields) {
        out += ' ';
        out += f.name;
        out += '=';
        if (f.is_text) {
            out += '"';
            append_escaped(out, f.value);
            out += '"';
        } else {
            out += f.value;
        }
    }
    return out;
}

// All or nothing: one bad entry rejects the whole spec. Empty entries are skipped, and of several
// bare levels the last one counts.
std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter filter;
    spec = trim(spec);
    if (spec.empty()) return std::nullopt;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        auto entry = trim(spec.substr(0, comma));
        // The last entry has no comma, and npos + 1 wraps to 0: without this case the same text
        // would be parsed for ever.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (entry.empty()) continue;
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            auto level = parse_level(entry);
            if (!level) return std::nullopt;
            filter.default_level_ = *level;
            continue;
        }
        auto target = trim(entry.substr(0, eq));
        auto level = parse_level(trim(entry.substr(eq + 1)));
        if (target.empty() || !level) return std::nullopt;
        filter.targets_.emplace_back(std::string(target), *level);
    }
    return filter;
}

Filter Filter::from_env_value(const char* value) {
    if (value != nullptr)
        if (auto parsed = parse(value)) return *parsed;
    return *parse("info");
}

// The longest matching prefix decides, wherever it stands in the spec; with no match the default
// level holds.
Level Filter::level_for(std::string_view target) const {
    Level level = default_level_;
    std::size_t best = 0;
    for (const auto& [prefix, lvl] : targets_) {
        // A prefix ends only at "::", so `audio` covers `audio::mic` but not `audiox`.
        bool matches = target == prefix ||
                       (target.size() > prefix.size() + 1 && target.starts_with(prefix) &&
                        target.substr(prefix.size(), 2) == "::");
        // With >= a target given twice takes its later level: "audio=debug,audio=warn" gives warn.
        if (matches && prefix.size() >= best) {
            best = prefix.size();
            level = lvl;
        }
    }
    return level;
}

// May be called again: it replaces the filter and the output, and leaves the observers in place.
void init(const Config& config) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.filter = Filter::from_env_value(config.log ? config.log->c_str() : nullptr);
    s.out = make_stdout(!no_color(config));
}

void set_filter(Filter filter) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
    // Off is a threshold, not a level to log at; as the highest value it would pass the comparison
    // below.
    if (level == Level::Off) return false;
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return level >= s.filter.level_for(target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    // `enabled` releases its lock before the one below is taken, as a thread must not lock a
    // shared mutex it already holds.
    if (!enabled(level, target)) return;
    Record record{level, std::string(target), std::string(message), std::move(fields)};
    auto& s = state();
    std::shared_lock lock(s.mutex);
    // The text goes in as an argument, so braces in it are not read as a format.
    if (s.out) s.out->log(to_spdlog(level), "{}", render(record));
    for (const auto& [id, observer] : s.observers) observer(record);
}

ObserverId add_observer(std::function<void(const Record&)> observer) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    ObserverId id = s.next_id++;
    s.observers.emplace_back(id, std::move(observer));
    return id;
}

// The exclusive lock waits for writes in progress, so once this returns the observer is not
// running and will not be called again.
void remove_observer(ObserverId id) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    std::erase_if(s.observers, [id](const auto& entry) { return entry.first == id; });
}

struct Capture::Impl {
    // Needed besides the state's lock: writers hold that one shared, so several threads can append
    // at once.
    mutable std::mutex mutex;
    std::vector<Record> records;
    ObserverId id = 0;
    Filter saved;
};

Capture::Capture() : impl_(new Impl) {
    auto& s = state();
    {
        std::unique_lock lock(s.mutex);
        impl_->saved = s.filter;
        s.filter = *Filter::parse("trace");
    }
    // Outside the block above, because `add_observer` takes the same mutex.
    impl_->id = add_observer([impl = impl_](const Record& r) {
        std::lock_guard lock(impl->mutex);
        impl->records.push_back(r);
    });
}

Capture::~Capture() {
    // Must come before the delete, since the observer holds a plain pointer to the records.
    // Captures that overlap must end in reverse order, or the wrong filter is put back.
    remove_observer(impl_->id);
    set_filter(impl_->saved);
    delete impl_;
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

// The message must match in full; an empty target matches every target.
std::vector<Record> Capture::find(std::string_view message, std::string_view target) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Record> out;
    for (const auto& r : impl_->records)
        if (r.message == message && (target.empty() || r.target == target)) out.push_back(r);
    return out;
}

void Capture::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

}  // namespace lorva::log
