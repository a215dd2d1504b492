// The platform side of the loop's actions.
#include <sstream>

#include "lorva/audio/devices.hpp"
#include "lorva/calldetect/loop.hpp"
#include "lorva/utf8.hpp"
#include "lorva_capture.hpp"

namespace lorva::calldetect {

// Invalid UTF-8 is replaced rather than refused, and an empty identifier becomes none.
std::optional<std::string> platform_frontmost() {
    auto id = utf8::lossy(capture::to_string(capture::frontmost_app_id()));
    if (id.empty()) return std::nullopt;
    return id;
}

// The capture module gives one identifier per line. Their order is kept, because the detector
// takes the first newly launched match; empty text gives an empty list.
std::vector<std::string> platform_running() {
    std::vector<std::string> ids;
    std::istringstream lines(utf8::lossy(capture::to_string(capture::running_app_ids())));
    for (std::string line; std::getline(lines, line);) ids.push_back(std::move(line));
    return ids;
}

bool platform_input_in_use() { return audio::any_input_in_use(); }

}  // namespace lorva::calldetect
