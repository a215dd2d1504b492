// The meeting applications call detection recognises. The main table names
// them by their bundle identifiers; the Linux identifiers (window classes of
// the frontmost window, process names and Flatpak ids of running
// applications) are aliases, each standing for one row of that table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace lorva::calldetect {

struct MeetingApp {
    std::string_view bundle_id;  // compared exactly
    std::string_view name;       // what "call_detected" reports as "app"
    bool counts_when_launched;   // newly running counts, not only frontmost
};

struct Alias {
    std::string_view id;         // as the platform reports it, compared exactly
    std::string_view bundle_id;  // the row it stands for
};

// The seventeen rows, in their order.
std::span<const MeetingApp> meeting_apps();
std::span<const Alias> linux_aliases();

// The row of an identifier: its own, or the one its alias stands for.
std::optional<MeetingApp> find_app(std::string_view id);

// The name of an identifier's row, or none.
std::optional<std::string_view> match_app(std::string_view id);

}  // namespace lorva::calldetect
