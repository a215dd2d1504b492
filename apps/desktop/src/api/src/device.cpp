/*
 * Chooses the name this machine goes by and wraps it in the JSON object that the sign-in requests
 * send. device_name asks the callbacks of a DeviceNameSource in turn, machine-info first and the
 * host name second, and the first candidate that is valid UTF-8 and not blank wins. system()
 * supplies callbacks that read the real machine, while a caller may pass others or leave one
 * empty.
 */
#include "lorva/api/device.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "lorva/utf8.hpp"

namespace lorva::api {
namespace {

// The value of PRETTY_HOSTNAME in machine-info's environment-file form:
// KEY=VALUE lines, the value possibly in double quotes (with backslash
// escapes) or single quotes.
std::optional<std::string> pretty_hostname(const std::string& text) {
    std::istringstream lines(text);
    std::optional<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
        if (!line.starts_with(kKey)) continue;
        std::string value = line.substr(kKey.size());
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string unescaped;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // The backslash is dropped and the next character taken as it is, so \" becomes a
                // plain quote. A backslash right before the closing quote has nothing left to
                // escape and is kept.
                if (value[i] == '\\' && i + 2 < value.size()) ++i;
                unescaped += value[i];
            }
            value = std::move(unescaped);
        }
        // No early exit: a later assignment replaces an earlier one, so the last matching line
        // decides.
        found = std::move(value);
    }
    return found;
}

std::optional<std::string> usable(const std::optional<std::string>& name) {
    if (!name || !utf8::valid(*name)) return std::nullopt;
    const auto trimmed = utf8::trim(*name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

DeviceNameSource DeviceNameSource::system() {
    return DeviceNameSource{
        .machine_info = []() -> std::optional<std::string> {
            std::ifstream file("/etc/machine-info");
            if (!file) return std::nullopt;
            return std::string(std::istreambuf_iterator<char>(file), {});
        },
        .host_name = []() -> std::optional<std::string> {
            // The zero fill and the byte held back from gethostname keep the name terminated even
            // if it was cut.
            char name[HOST_NAME_MAX + 1] = {};
            if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
            return std::string(name);
        },
    };
}

std::string device_name(const DeviceNameSource& source) {
    if (source.machine_info) {
        if (auto info = source.machine_info())
            if (auto name = usable(pretty_hostname(*info))) return *name;
    }
    if (source.host_name)
        if (auto name = usable(source.host_name())) return *name;
    return "Linux";
}

nlohmann::json device_object(std::string_view name) {
    return nlohmann::json{{"name", name}, {"platform", "linux"}};
}

}  // namespace lorva::api
