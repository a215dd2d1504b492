// The state of one call-detection thread: which meeting application to
// report on a tick, given what is in front and what runs.
//
// A meeting application in front counts (a browser only while some process
// records from an input device); one of the applications marked so counts
// when it is newly found running. The first tick only learns what runs. Each
// application is reported at most once a minute; an application seen under
// two identifiers (a window class and a Flatpak id) shares one cooldown.
//
// Threads: one owner; no locks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lorva::calldetect {

// The payload of "call_detected": the application's name and the identifier
// seen.
struct CallDetected {
    std::string app;
    std::string bundle_id;
    bool operator==(const CallDetected&) const = default;
};
// {"app": …, "bundleId": …}
nlohmann::ordered_json to_json(const CallDetected& detected);

class Detector {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds kCooldown{60};

    // `input_in_use` tells whether some process records from an input
    // device; asked only when a browser is in front.
    explicit Detector(std::function<bool()> input_in_use);

    std::optional<CallDetected> tick(Instant now, const std::optional<std::string>& frontmost,
                                     const std::vector<std::string>& running);

private:
    std::function<bool()> input_in_use_;
    std::vector<std::pair<std::string, Instant>> recent_;  // (row's bundle id, when)
    std::chrono::seconds cooldown_ = kCooldown;
    bool baseline_taken_ = false;
    std::set<std::string, std::less<>> baseline_;
};

}  // namespace lorva::calldetect
