/*
 * Picks the source to record from in a server's list, matching by description first and by default
 * name second, and passes over monitors in both searches.
 */
#include <algorithm>

#include "lorva/pulse/pulse.hpp"

namespace lorva::pulse {

InputChoice choose_input(const std::vector<SourceInfo>& sources, std::string_view default_source,
                         const std::optional<std::string>& wanted) {
    InputChoice choice;
    auto is_input = [](const SourceInfo& s) { return !s.monitor_of_sink; };
    if (auto it = std::ranges::find(sources, default_source, &SourceInfo::name); it != sources.end() && is_input(*it))
        choice.default_input = &*it;
    if (wanted) {
        auto it = std::ranges::find_if(sources, [&](const SourceInfo& s) {
            return is_input(s) && !s.description.empty() && s.description == *wanted;
        });
        if (it != sources.end()) choice.chosen = &*it;
        else choice.wanted_missing = true;
    }
    // A missed `wanted` still falls back to the default, with `wanted_missing` left true.
    if (!choice.chosen) choice.chosen = choice.default_input;
    return choice;
}

}  // namespace lorva::pulse
