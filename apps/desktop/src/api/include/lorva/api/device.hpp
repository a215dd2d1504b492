// How this computer introduces itself at every sign-in: the device object
// {"name", "platform": "linux"} of the e-mail, Google and Apple exchanges.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lorva::api {

// Where the name comes from; each gives nothing when it cannot be read.
struct DeviceNameSource {
    std::function<std::optional<std::string>()> machine_info;  // the text of /etc/machine-info
    std::function<std::optional<std::string>()> host_name;     // the kernel's host name

    static DeviceNameSource system();
};

// The name the user gave the computer (PRETTY_HOSTNAME of machine-info),
// else its host name, else "Linux"; trimmed of Unicode white space. A value
// that is not UTF-8 or blank counts as missing. Never empty.
std::string device_name(const DeviceNameSource& source = DeviceNameSource::system());

// {"name": name, "platform": "linux"}.
nlohmann::json device_object(std::string_view name);

}  // namespace lorva::api
