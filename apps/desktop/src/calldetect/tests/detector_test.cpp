// The detector over scripted ticks: the baseline, newly launched
// applications, browsers and the input rule, the cooldown of each
// application, and the Linux identifiers.
#include <gtest/gtest.h>

#include "lorva/calldetect/apps.hpp"
#include "lorva/calldetect/detector.hpp"

namespace lorva::calldetect {
namespace {

// One call of Detector::tick and its expected result. at_s counts seconds from the start of the
// case, and input is what the callback answers during that tick.
struct Tick {
    int at_s;
    std::optional<std::string> front;
    std::vector<std::string> running;
    bool input = false;
    std::optional<CallDetected> expected;
};

// A sequence for one detector; its ticks depend on those before them through the baseline and the
// cooldowns.
struct Case {
    const char* name;
    std::vector<Tick> ticks;
};

const std::optional<CallDetected> kNone;
// The id is the identifier as seen, which for an alias differs from the row's bundle identifier.
CallDetected detected(const char* app, const char* id) { return {app, id}; }

// Runs every case against a detector of its own, on scripted instants, so the whole table takes no
// real time.
TEST(CallDetection, DetectorTable) {
    const std::vector<std::string> base{"bash", "Xvfb"};
    // The base list with more identifiers after it; their order decides which launch is reported.
    auto with = [&](std::initializer_list<const char*> more) {
        auto list = base;
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    // In the first case Zoom is reported at 0, so 59 is still on cooldown and 60 is not. In the
    // launch case Slack comes first but is not marked, so Discord is reported; Zoom, passed over
    // on that tick, is in the baseline by the next. In the cooldown case WhatsApp appears at 6
    // while Zoom is in front and on cooldown: nothing is reported then, nor for WhatsApp later.
    // Discord, reported at 3, is free again at 63.
    const Case cases[] = {
        {"a meeting application in front, again after its cooldown",
         {{0, "us.zoom.xos", base, false, detected("Zoom", "us.zoom.xos")},
          {3, "us.zoom.xos", base, false, kNone},
          {59, "us.zoom.xos", base, false, kNone},
          {60, "us.zoom.xos", base, false, detected("Zoom", "us.zoom.xos")}}},
        {"the first tick only learns what runs",
         {{0, std::nullopt, with({"com.microsoft.teams"}), false, kNone},
          {3, std::nullopt, with({"com.microsoft.teams"}), false, kNone}}},
        {"newly launched, once; the first marked one in running order",
         {{0, std::nullopt, base, false, kNone},
          {3, "bash", with({"com.slack.Slack", "com.hnc.Discord", "us.zoom.xos"}), false,
           detected("Discord", "com.hnc.Discord")},
          {6, std::nullopt, with({"com.slack.Slack", "com.hnc.Discord", "us.zoom.xos"}), false, kNone}}},
        {"Slack or Telegram launched in the background do not count; in front they do",
         {{0, std::nullopt, base, false, kNone},
          {3, std::nullopt, with({"com.tinyspeck.slackmacgap", "com.tdesktop.Telegram"}), false, kNone},
          {6, "com.tinyspeck.slackmacgap", with({"com.tinyspeck.slackmacgap"}), false,
           detected("Slack", "com.tinyspeck.slackmacgap")}}},
        {"a browser in front counts only while an input is in use",
         {{0, "com.apple.Safari", base, false, kNone},
          {3, "com.apple.Safari", base, true, detected("browser", "com.apple.Safari")}}},
        {"the application in front wins over a new one",
         {{0, std::nullopt, base, false, kNone},
          {3, "com.microsoft.teams2", with({"us.zoom.xos"}), false, detected("Teams", "com.microsoft.teams2")}}},
        {"a browser without input leaves the new application",
         {{0, std::nullopt, base, false, kNone},
          {3, "com.google.Chrome", with({"com.google.Chrome", "us.zoom.xos"}), false,
           detected("Zoom", "us.zoom.xos")}}},
        {"each application has its own cooldown; no other candidate is tried",
         {{0, "us.zoom.xos", base, false, detected("Zoom", "us.zoom.xos")},
          {3, "com.hnc.Discord", base, false, detected("Discord", "com.hnc.Discord")},
          {6, "us.zoom.xos", with({"net.whatsapp.WhatsApp"}), false, kNone},
          {63, "com.hnc.Discord", with({"net.whatsapp.WhatsApp"}), false, detected("Discord", "com.hnc.Discord")}}},
        {"window classes and Flatpak ids stand for their rows, reported as seen",
         {{0, "zoom", base, false, detected("Zoom", "zoom")},
          {3, "us.zoom.Zoom", base, false, kNone},  // the same application, on cooldown
          {6, "firefox", base, false, kNone},
          {9, "firefox", base, true, detected("browser", "firefox")},
          {12, "TelegramDesktop", with({"org.mozilla.firefox", "com.slack.Slack"}), false,
           detected("Telegram", "TelegramDesktop")},
          {15, std::nullopt, with({"org.mozilla.firefox", "com.slack.Slack", "teams-for-linux"}), false,
           detected("Teams", "teams-for-linux")}}},
        {"identifiers are compared exactly",
         {{0, "US.ZOOM.XOS", base, false, kNone}, {3, "Zoom", base, false, kNone}, {6, "", base, false, kNone}}},
    };
    // Only differences between instants matter to the detector, so the starting point is
    // arbitrary.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const auto& c : cases) {
        bool input = false;
        // The callback reads input by reference, so it must be set before each tick and must
        // outlive the detector. A detector made once for all cases would carry baselines and
        // cooldowns from one to the next.
        Detector detector([&] { return input; });
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            const auto& t = c.ticks[i];
            input = t.input;
            auto got = detector.tick(start + std::chrono::seconds(t.at_s), t.front, t.running);
            EXPECT_EQ(got, t.expected) << c.name << ", tick " << i;
        }
    }
}

// Guards the tables against edits: the number of rows, the first and last of them, and that each
// alias leads to an existing row.
TEST(CallDetection, TheTableAndItsAliases) {
    ASSERT_EQ(meeting_apps().size(), 17u);
    EXPECT_EQ(meeting_apps().front().bundle_id, "us.zoom.xos");
    EXPECT_EQ(meeting_apps().back().bundle_id, "company.thebrowser.Browser");
    for (const auto& alias : linux_aliases()) {
        auto row = find_app(alias.bundle_id);
        // Stops the test here when an alias names a missing row, since the lines below dereference
        // the results.
        ASSERT_TRUE(row) << alias.id;
        // Name and launch flag are compared, so an alias that is also a row of its own must agree
        // with its target on both.
        EXPECT_EQ(find_app(alias.id)->name, row->name) << alias.id;
        EXPECT_EQ(find_app(alias.id)->counts_when_launched, row->counts_when_launched) << alias.id;
    }
    // Covers aliases, a row's own identifier and an unknown one, which must give none rather than
    // a default name.
    const std::pair<const char*, std::optional<std::string_view>> names[] = {
        {"zoom", "Zoom"},       {"us.zoom.Zoom", "Zoom"},   {"firefox", "browser"},
        {"org.mozilla.firefox", "browser"}, {"com.slack.Slack", "Slack"}, {"gnome-terminal", std::nullopt},
    };
    for (const auto& [id, name] : names) EXPECT_EQ(match_app(id), name) << id;
    // Compared as text, so the spelling and the order of the keys both count. The windows receive
    // "zoom", the identifier seen, under "bundleId".
    EXPECT_EQ(to_json(CallDetected{"Zoom", "zoom"}).dump(), R"({"app":"Zoom","bundleId":"zoom"})");
}

}  // namespace
}  // namespace lorva::calldetect
