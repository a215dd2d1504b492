// Structured logging: a record has a level, a target (the module, such as
// "audio::mic"), a message text and named fields.
//
// Records pass the filter set from LORVA_LOG ("info" by default; a level, or
// "target=level" pairs separated by commas, a bare level setting the default)
// and go to standard output through spdlog (without colours when NO_COLOR is
// set) and to every observer (the log file, tests). Safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lorva/config.hpp"

namespace lorva::log {

enum class Level : uint8_t { Trace, Debug, Info, Warn, Error, Off };

std::string_view level_name(Level level);  // "trace" … "error", "off"
std::optional<Level> parse_level(std::string_view text);

struct Field {
    std::string name;
    std::string value;
    bool is_text = false;  // strings are quoted when rendered

    Field(std::string n, std::string_view v) : name(std::move(n)), value(v), is_text(true) {}
    Field(std::string n, const std::string& v) : name(std::move(n)), value(v), is_text(true) {}
    Field(std::string n, const char* v) : name(std::move(n)), value(v ? v : ""), is_text(true) {}
    Field(std::string n, bool v) : name(std::move(n)), value(v ? "true" : "false") {}
    template <class N>
        requires(std::is_arithmetic_v<N> && !std::same_as<N, bool>)
    Field(std::string n, N v) : name(std::move(n)), value(render_number(v)) {}

private:
    template <class N>
    static std::string render_number(N v) {
        if constexpr (std::is_floating_point_v<N>) return render_double(static_cast<double>(v));
        else return std::to_string(v);
    }
    static std::string render_double(double v);
};

using Fields = std::vector<Field>;

struct Record {
    Level level = Level::Info;
    std::string target;
    std::string message;
    Fields fields;

    // The value of a field, if the record has it.
    std::optional<std::string> field(std::string_view name) const;
};

// "message key=value key=\"text\"", the form written to outputs.
std::string render(const Record& record);

// Per-target levels. A target matches an entry that equals it or is a prefix
// followed by "::"; the longest match wins.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view spec);
    static Filter from_env_value(const char* value);  // LORVA_LOG; unset or unparsable: "info"
    Level level_for(std::string_view target) const;

private:
    Level default_level_ = Level::Info;
    std::vector<std::pair<std::string, Level>> targets_;
};

// Takes the filter (LORVA_LOG) and the colour switch (NO_COLOR) from `config`
// and sets up standard output. Safe to call again.
void init(const Config& config);
void set_filter(Filter filter);
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void trace(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Trace, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Debug, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Info, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Warn, t, m, std::move(f)); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Error, t, m, std::move(f)); }

// Observers see every record that passes the filter, on the logging thread.
// They must not log themselves.
using ObserverId = uint64_t;
ObserverId add_observer(std::function<void(const Record&)> observer);
void remove_observer(ObserverId id);

// Collects records while alive; for tests. Lowers the filter to trace for its
// lifetime so that every record is seen, and restores it after.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Records with this message text (and, if given, target).
    std::vector<Record> find(std::string_view message, std::string_view target = {}) const;
    void clear();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace lorva::log
