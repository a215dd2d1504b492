/*
 * Resolves an identifier reported by the platform to a meeting application, using two constant
 * tables and a linear search. An identifier is first sought among the rows themselves, then among
 * the aliases, whose target is sought among the rows again. The results view string literals, so
 * they stay valid for the life of the program.
 */
#include "lorva/calldetect/apps.hpp"

#include <algorithm>
#include <array>

namespace lorva::calldetect {
namespace {

// The detector recognises browsers by the name "browser", so changing that name would lift its
// input rule. Rows may share a name, as the two Teams rows do, but each bundle identifier has its
// own cooldown. The array's size must match the entries: a larger one would add rows with empty
// identifiers, which an empty id would match.
constexpr std::array<MeetingApp, 17> kApps{{
    {"us.zoom.xos", "Zoom", true},
    {"com.microsoft.teams2", "Teams", true},
    {"com.microsoft.teams", "Teams", true},
    {"com.tdesktop.Telegram", "Telegram", false},
    {"ru.keepcoder.Telegram", "Telegram", false},
    {"com.apple.FaceTime", "FaceTime", true},
    {"com.hnc.Discord", "Discord", true},
    {"net.whatsapp.WhatsApp", "WhatsApp", true},
    {"com.tinyspeck.slackmacgap", "Slack", false},
    {"com.cisco.webexmeetingsapp", "Webex", true},
    {"Cisco-Systems.Spark", "Webex", true},
    {"com.google.Chrome", "browser", false},
    {"com.apple.Safari", "browser", false},
    {"org.mozilla.firefox", "browser", false},
    {"com.microsoft.edgemac", "browser", false},
    {"com.brave.Browser", "browser", false},
    {"company.thebrowser.Browser", "browser", false},
}};

// Window classes, process names (as /proc cuts them, 15 bytes) and Flatpak
// ids. The Flatpak ids of Chrome, Firefox and Brave are rows of their own.
constexpr std::array<Alias, 27> kAliases{{
    {"zoom", "us.zoom.xos"},
    {"us.zoom.Zoom", "us.zoom.xos"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"teams", "com.microsoft.teams"},
    {"Microsoft Teams - Preview", "com.microsoft.teams"},
    {"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams"},
    {"TelegramDesktop", "com.tdesktop.Telegram"},
    {"org.telegram.desktop", "com.tdesktop.Telegram"},
    {"discord", "com.hnc.Discord"},
    {"Discord", "com.hnc.Discord"},
    {"com.discordapp.Discord", "com.hnc.Discord"},
    {"whatsapp-for-linux", "net.whatsapp.WhatsApp"},
    {"com.github.eneshecan.WhatsAppForLinux", "net.whatsapp.WhatsApp"},
    {"Slack", "com.tinyspeck.slackmacgap"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"com.slack.Slack", "com.tinyspeck.slackmacgap"},
    {"Webex", "Cisco-Systems.Spark"},
    {"CiscoCollabHost", "Cisco-Systems.Spark"},
    {"Google-chrome", "com.google.Chrome"},
    {"chrome", "com.google.Chrome"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"Microsoft-edge", "com.microsoft.edgemac"},
    {"msedge", "com.microsoft.edgemac"},
    {"com.microsoft.Edge", "com.microsoft.edgemac"},
    {"Brave-browser", "com.brave.Browser"},
    {"brave", "com.brave.Browser"},
}};

// Returns a pointer into the static table, or null when no row has exactly this identifier.
const MeetingApp* row_of(std::string_view bundle_id) {
    auto it = std::ranges::find(kApps, bundle_id, &MeetingApp::bundle_id);
    return it == kApps.end() ? nullptr : &*it;
}

}  // namespace

std::span<const MeetingApp> meeting_apps() { return kApps; }
std::span<const Alias> linux_aliases() { return kAliases; }

// A row's own identifier wins over an alias, and aliases are followed one step only. "zoom" is no
// row, so its alias leads to "us.zoom.xos" and the result carries that bundle_id, not "zoom"; the
// detector relies on this for its shared cooldown. An alias without a row gives none.
std::optional<MeetingApp> find_app(std::string_view id) {
    if (const auto* row = row_of(id)) return *row;
    auto alias = std::ranges::find(kAliases, id, &Alias::id);
    if (alias == kAliases.end()) return std::nullopt;
    if (const auto* row = row_of(alias->bundle_id)) return *row;
    return std::nullopt;
}

std::optional<std::string_view> match_app(std::string_view id) {
    if (auto app = find_app(id)) return app->name;
    return std::nullopt;
}

}  // namespace lorva::calldetect
