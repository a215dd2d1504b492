// The feature switches through the commands and the tray, with the real
// set-up on the headless shell.
#include "lorva/lib/features.hpp"

#include <gtest/gtest.h>

#include "lorva/lib/tray.hpp"
#include "lorva/log.hpp"
#include "overlay_run.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::entry;
using testing::OverlayRun;

TEST(FeatureSwitches, UnknownNamesAreRefusedAndChangeNothing) {
    OverlayRun r;
    const auto before = r.state().settings.get();
    r.shell().clear_events();
    // Names must match exactly: wrong case, another spelling, an empty name and a trailing blank
    // are all refused.
    for (std::string name : {"Transcript", "prompter_auto", "", "recording "}) {
        auto reply = r.call("set_feature", {{"name", name}, {"on", false}});
        ASSERT_FALSE(reply) << name;
        EXPECT_EQ(reply.error(), "unknown feature " + name);
        // The tray's "f_" ids with no or an unknown name do nothing either.
        on_tray_menu_event(r.app(), "f_" + name);
    }
    EXPECT_EQ(r.state().settings.get(), before);
    // Flushing first makes sure that an event still on its way would be seen.
    r.shell().flush();
    EXPECT_TRUE(r.shell().events_named("features").empty());
    // The name is valid here, so the refusal is about the missing `on` and uses the wording for
    // bad arguments.
    EXPECT_EQ(r.call("set_feature", {{"name", "prompter"}}).error(),
              "invalid args `on` for command `set_feature`: command set_feature missing required key on");
}

TEST(FeatureSwitches, ASwitchIsSavedAndReachesPagesTrayAndWindows) {
    OverlayRun r;
    r.shell().clear_events();
    auto reply = r.call("set_feature", {{"name", "translation"}, {"on", false}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(),
              R"({"transcript":true,"translation":false,"prompter":true,"prompterAuto":true,"recording":true})");
    // Looks at what was saved, not at the settings in memory.
    EXPECT_EQ(r.saved()["features"]["translation"], false);
    auto events = r.shell().wait_events("features", 1);
    ASSERT_EQ(events.size(), 1u);
    // The pages get the same complete set of switches as the caller, not just the one that
    // changed.
    EXPECT_EQ(events[0].payload, *reply);
    r.shell().flush();
    EXPECT_FALSE(entry(*r.shell().tray("main"), "f_translation").checked);
    // Outside a session the overlays stay hidden whatever the switches say.
    ASSERT_TRUE(r.call("set_feature", {{"name", "transcript"}, {"on", true}}));
    EXPECT_FALSE(r.window("overlay").visible);
    EXPECT_FALSE(r.window("prompter").visible);
}

TEST(FeatureSwitches, PrompterOffDuringASessionHidesItAndGreysSuggestAutomatically) {
    OverlayRun r;
    r.start_session();
    // Both windows have to be visible first, or the prompter being hidden below would prove
    // nothing.
    show_overlays_for_features(r.app());
    EXPECT_TRUE(r.window("overlay").visible);
    EXPECT_TRUE(r.window("prompter").visible);

    auto reply = r.call("set_feature", {{"name", "prompter"}, {"on", false}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(),
              R"({"transcript":true,"translation":true,"prompter":false,"prompterAuto":true,"recording":true})");
    EXPECT_TRUE(r.window("overlay").visible);
    EXPECT_FALSE(r.window("prompter").visible);
    r.shell().flush();
    const auto tray = *r.shell().tray("main");
    EXPECT_FALSE(entry(tray, "f_prompter").checked);
    // The entry is greyed because it depends on the prompter, but its own value stays true in the
    // settings and in the reply.
    EXPECT_FALSE(entry(tray, "f_prompterAuto").enabled);
    EXPECT_TRUE(entry(tray, "f_prompterAuto").checked) << "keeps the prompterAuto value";
}

TEST(FeatureSwitches, AFailingStore) {
    OverlayRun r;
    // From here on saving fails, until unblock_store at the end.
    r.block_store();
    r.shell().clear_events();
    // The command reports the store's error and applies nothing; the switch
    // stays changed in memory.
    auto reply = r.call("set_feature", {{"name", "recording"}, {"on", false}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("cannot write ")) << reply.error();
    EXPECT_FALSE(r.state().settings.get().features.recording);
    r.shell().flush();
    EXPECT_TRUE(r.shell().events_named("features").empty());
    // The tray still shows the old value although memory already holds the new one, which proves
    // that the failed command stopped before applying.
    EXPECT_TRUE(entry(*r.shell().tray("main"), "f_recording").checked);

    // The tray warns and applies anyway.
    log::Capture capture;
    // The capture has to exist before the click, or the warning would be missed.
    ASSERT_TRUE(r.shell().click_menu("f_translation"));
    EXPECT_EQ(capture.find("settings not saved").size(), 1u);
    EXPECT_FALSE(r.state().settings.get().features.translation);
    auto events = r.shell().wait_events("features", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["translation"], false);
    // The recording switch from the refused command was still off in memory, so it reaches the
    // windows now, along with the tray's change.
    EXPECT_EQ(events[0].payload["recording"], false);
    r.unblock_store();
}

}  // namespace
}  // namespace lorva::lib
