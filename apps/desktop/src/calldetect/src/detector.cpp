/*
 * Picks at most one application per tick from the frontmost one and the newly running ones, then
 * applies the cooldown. The frontmost candidate takes precedence, and the set of running
 * identifiers is replaced before any early return below it.
 */
#include "lorva/calldetect/detector.hpp"

#include <algorithm>

#include "lorva/calldetect/apps.hpp"

namespace lorva::calldetect {

nlohmann::ordered_json to_json(const CallDetected& detected) {
    return {{"app", detected.app}, {"bundleId", detected.bundle_id}};
}

Detector::Detector(std::function<bool()> input_in_use) : input_in_use_(std::move(input_in_use)) {}

std::optional<CallDetected> Detector::tick(Instant now, const std::optional<std::string>& frontmost,
                                           const std::vector<std::string>& running) {
    const auto front = frontmost ? find_app(*frontmost) : std::nullopt;
    const bool front_is_browser = front && front->name == "browser";
    // The device query runs only for a browser; without a callback, browsers never count.
    const bool input_ok = !front_is_browser || (input_in_use_ && input_in_use_());

    std::optional<std::string> launched;
    if (baseline_taken_)
        for (const auto& id : running) {
            if (baseline_.contains(id)) continue;
            if (auto app = find_app(id); app && app->counts_when_launched) {
                launched = id;
                break;
            }
        }
    // Replaced, not merged: an application that quits and returns is new again, while a launch
    // passed over on this tick is not reconsidered.
    baseline_ = {running.begin(), running.end()};
    baseline_taken_ = true;

    std::string seen;
    std::optional<MeetingApp> app;
    if (front && (!front_is_browser || input_ok)) {
        seen = *frontmost;
        app = front;
    } else if (launched) {
        seen = *launched;
        app = find_app(seen);
    } else {
        return std::nullopt;
    }

    // An entry expires at exactly 60 s. Suppressed ticks do not extend it, since only a report
    // adds an entry.
    std::erase_if(recent_, [&](const auto& entry) { return now - entry.second >= cooldown_; });
    if (std::ranges::any_of(recent_, [&](const auto& entry) { return entry.first == app->bundle_id; }))
        return std::nullopt;
    recent_.emplace_back(std::string(app->bundle_id), now);
    return CallDetected{std::string(app->name), std::move(seen)};
}

}  // namespace lorva::calldetect
