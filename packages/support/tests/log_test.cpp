#include <gtest/gtest.h>

#include "lorva/log.hpp"

namespace lorva::log {
namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
    struct Case {
        const char* spec;
        const char* target;
        Level want;
    };
    const Case cases[] = {
        {"debug", "audio::mic", Level::Debug},
        {"warn,audio=trace", "audio::mic", Level::Trace},
        {"warn,audio=trace", "audiox", Level::Warn},          // prefix only at "::"
        {"audio=debug,audio::mic=error", "audio::mic", Level::Error},  // longest wins
        {"audio=debug,audio::mic=error", "audio::capture", Level::Debug},
        {"ws=off", "ws", Level::Off},
        {" INFO , api = debug ", "api::client", Level::Debug},
        {"api=debug", "history", Level::Info},                // default stays info
    };
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.spec);
        ASSERT_TRUE(filter) << c.spec;
        EXPECT_EQ(filter->level_for(c.target), c.want) << c.spec << " / " << c.target;
    }
}

TEST(LogFilter, UnparsableOrUnsetFallsBackToInfo) {
    for (const char* bad : {"loud", "api=loud", "=debug", "", "   "})
        EXPECT_EQ(Filter::from_env_value(bad).level_for("x"), Level::Info) << bad;
    EXPECT_EQ(Filter::from_env_value(nullptr).level_for("x"), Level::Info);
}

TEST(LogRecords, FieldsAreNamedAndRendered) {
    Capture capture;
    warn("audio::mic", "stream error", {{"error", "device gone"}, {"attempt", 3}, {"fatal", false}, {"ratio", 0.5}});
    auto found = capture.find("stream error", "audio::mic");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, Level::Warn);
    EXPECT_EQ(found[0].field("error"), "device gone");
    EXPECT_EQ(found[0].field("attempt"), "3");
    EXPECT_EQ(render(found[0]), "audio::mic: stream error error=\"device gone\" attempt=3 fatal=false ratio=0.5");
}

TEST(LogRecords, FilterAppliesBeforeObservers) {
    Capture capture;
    set_filter(*Filter::parse("warn"));
    info("x", "hidden");
    error("x", "shown");
    EXPECT_TRUE(capture.find("hidden").empty());
    EXPECT_EQ(capture.find("shown").size(), 1u);
}

}  // namespace
}  // namespace lorva::log
