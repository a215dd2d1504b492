// The command table: lookup by name and the unknown-command reply.
#include "lorva/lib/command_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/commands/history.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;

TEST(CommandTable, EveryNameOnceAndFound) {
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // A name without a body in this build is not offered.
        EXPECT_EQ(find_command(entry.name), entry.body || entry.window_body ? &entry : nullptr) << entry.name;
    }
    EXPECT_EQ(names.size(), 62u);
    ASSERT_NE(find_command("history_list"), nullptr);
    EXPECT_EQ(find_command("history_list")->body, history_list);
    for (std::string_view missing : {"", "history", "history_list ", "History_list", "zzz"})
        EXPECT_EQ(find_command(missing), nullptr) << missing;
}

TEST(CommandTable, InvokeRunsTheBodyOrRepliesUnknownCommand) {
    AppState state;
    auto opened = history::History::open_in_memory();
    ASSERT_TRUE(opened) << opened.error();
    state.history = *opened;
    ASSERT_TRUE(state.history->start_meeting("m", "", "en", ""));

    auto listed = invoke(state, "history_list", json::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
    // A body's own error is passed through, even one that says "not found".
    EXPECT_EQ(invoke(state, "history_export", {{"id", "nope"}, {"format", "md"}}).error(), "meeting not found");

    auto unknown = invoke(state, "history_lsit", json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command history_lsit not found");
}

}  // namespace
}  // namespace lorva::lib
