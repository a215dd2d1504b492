// The history commands as the command table calls them: JSON in, JSON or an
// error text out.
#include "lorva/lib/commands/history.hpp"

#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"
#include "lorva/lib/app_state.hpp"

namespace lorva::lib {
namespace {

using history::History;
using Json = nlohmann::ordered_json;
using JsonArgs = nlohmann::json;
namespace test = history::test;

// SetUp() seeds one small meeting through the store itself, and the tests then read and change it
// through the commands. The order of the members matters: path_ is built from dir_, so dir_ must
// be declared first. Members are destroyed in reverse, so state_ and history_ let go of the store
// before the temporary folder goes.
class HistoryCommands : public ::testing::Test {
protected:
    // The meeting comes first because the rows after it refer to it by "m"; naming a speaker of an
    // unknown meeting fails on a foreign key, as WritesReplyNull shows. A failed ASSERT here keeps
    // the test body from running on a half-filled store.
    void SetUp() override {
        history_ = test::open_file(path_);
        // Both pointers share one store, so what a test writes through history_ is what the
        // commands see.
        state_.history = history_;
        ASSERT_TRUE(history_->start_meeting("m", "", "en", ""));
        ASSERT_TRUE(history_->record_transcript({"m", "u1", "speaker", 0, 500, "Budget talk", "S1"}));
        ASSERT_TRUE(history_->record_translation("m", "u1", "Budgetgespräch"));
        ASSERT_TRUE(history_->name_speaker("m", "S1", "Anna"));
        ASSERT_TRUE(history_->record_suggestion("m", {std::nullopt, "Agree", ""}));
    }
    // Runs a command that has to succeed. On failure the test is marked failed and the string
    // "failed" comes back, so callers can go on comparing without reading a value that is not
    // there.
    Json ok(Command command, const JsonArgs& args) {
        auto reply = command(state_, args);
        EXPECT_TRUE(reply) << reply.error();
        return reply.value_or(Json("failed"));
    }
    // The counterpart of ok() for calls that must be refused. An unexpected success gives an empty
    // text, which then also differs from the expected message.
    std::string error(Command command, const JsonArgs& args) {
        auto reply = command(state_, args);
        EXPECT_FALSE(reply) << reply->dump();
        return reply ? "" : reply.error();
    }

    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "history.db";
    std::shared_ptr<History> history_;
    AppState state_;
};

TEST_F(HistoryCommands, RefuseBadArgumentsBeforeTouchingTheStore) {
    const std::string u32_max_plus_one = "4294967296";
    // The messages are compared whole. A value of the wrong kind is an "invalid type" (1.5, "5",
    // null), a whole number out of range an "invalid value". 4294967296 is 2^32, one above the
    // largest u32, and 9223372036854775808 is 2^63, one above the largest i64; it is parsed from
    // text because it fits no signed C++ literal. Arguments that are an array count as an object
    // without the key.
    struct Case {
        Command command;
        JsonArgs args;
        std::string error;
    } cases[] = {
        {history_get, JsonArgs::object(), "invalid args `id` for command `history_get`: command history_get missing required key id"},
        {history_get, {{"id", nullptr}}, "invalid args `id` for command `history_get`: invalid type: null, expected a string"},
        {history_delete, {{"id", 5}}, "invalid args `id` for command `history_delete`: invalid type: integer `5`, expected a string"},
        {history_delete, JsonArgs::array({"m"}), "invalid args `id` for command `history_delete`: command history_delete missing required key id"},
        {history_list, {{"limit", -1}}, "invalid args `limit` for command `history_list`: invalid value: integer `-1`, expected u32"},
        {history_list, JsonArgs::parse(R"({"limit": 4294967296})"), "invalid args `limit` for command `history_list`: invalid value: integer `4294967296`, expected u32"},
        {history_list, {{"limit", 1.5}}, "invalid args `limit` for command `history_list`: invalid type: floating point `1.5`, expected u32"},
        {history_list, {{"limit", 5}, {"cursor", 7}}, "invalid args `cursor` for command `history_list`: invalid type: integer `7`, expected a string"},
        {history_search, {{"limit", 5}}, "invalid args `q` for command `history_search`: command history_search missing required key q"},
        {history_search, {{"q", "x"}, {"limit", "5"}}, "invalid args `limit` for command `history_search`: invalid type: string \"5\", expected u32"},
        {history_set_accepted, {{"id", "1"}, {"accepted", true}}, "invalid args `id` for command `history_set_accepted`: invalid type: string \"1\", expected i64"},
        {history_set_accepted, JsonArgs::parse(R"({"id": 9223372036854775808, "accepted": true})"), "invalid args `id` for command `history_set_accepted`: invalid value: integer `9223372036854775808`, expected i64"},
        {history_set_accepted, {{"id", 1}}, "invalid args `accepted` for command `history_set_accepted`: command history_set_accepted missing required key accepted"},
        {history_set_accepted, {{"id", 1}, {"accepted", 1}}, "invalid args `accepted` for command `history_set_accepted`: invalid type: integer `1`, expected a boolean"},
        {history_export, {{"id", "m"}, {"format", "md"}, {"translation", "yes"}}, "invalid args `translation` for command `history_export`: invalid type: string \"yes\", expected a boolean"},
        {history_export, {{"id", "m"}}, "invalid args `format` for command `history_export`: command history_export missing required key format"},
        {history_name_speaker, {{"meetingId", JsonArgs::array({"m"})}, {"speaker", "S1"}, {"name", ""}}, "invalid args `meetingId` for command `history_name_speaker`: invalid type: sequence, expected a string"},
        {history_name_speaker, {{"meetingId", "m"}, {"speaker", "S1"}}, "invalid args `name` for command `history_name_speaker`: command history_name_speaker missing required key name"},
        {history_name_speaker, {{"meetingId", "m"}, {"speaker", JsonArgs::object()}, {"name", ""}}, "invalid args `speaker` for command `history_name_speaker`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.args.dump();

    // Nothing changed: the name, the suggestion and the meeting are all still there.
    auto record = ok(history_get, {{"id", "m"}});
    // The refused naming calls carried an empty name, and a refused history_set_accepted call had
    // `accepted` as true, so a write that slipped through could show in these two fields.
    EXPECT_EQ(record["utterances"][0]["speakerName"], "Anna");
    EXPECT_EQ(record["suggestions"][0]["accepted"], false);
}

TEST_F(HistoryCommands, ListDefaultsAndLimits) {
    // Adds x01 to x60, which makes 61 meetings with "m". The two-digit padding keeps the text
    // order of started_at the same as the order of the numbers.
    test::exec_raw(path_,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                   "INSERT INTO meetings(id, started_at) SELECT printf('x%02d', i), printf('2020-01-01T00:00:%02d+00:00', i) FROM n");
    // A missing limit and a null one both mean 50. A limit of 0 still gives one row, and 100 gives
    // all 61. The cursor is exclusive: from second 11 on, only x01 to x10 are older, hence 10 and
    // not 11.
    struct Case {
        JsonArgs args;
        size_t count;
    } cases[] = {
        {JsonArgs::object(), 50},
        {{{"limit", nullptr}, {"cursor", nullptr}}, 50},
        {{{"limit", 0}}, 1},
        {{{"limit", 100}}, 61},
        {{{"cursor", "2020-01-01T00:00:11+00:00"}}, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(history_list, c.args).size(), c.count) << c.args.dump();
    EXPECT_EQ(ok(history_list, JsonArgs::object())[0]["id"], "m");  // the newest first
}

TEST_F(HistoryCommands, SearchReplies) {
    // A query with nothing but punctuation is a success with no hits, not an error.
    EXPECT_EQ(ok(history_search, {{"q", "?!  ..."}}), Json::array());
    // The query is a lower-case beginning of "Budgetgespräch" and does not occur in the original
    // "Budget talk". The hit therefore proves that translations are searched, without regard to
    // case and by part of a word.
    auto hits = ok(history_search, {{"q", "budgetges"}, {"limit", 10}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["meetingId"], "m");
}

TEST_F(HistoryCommands, ExportTranslationDefaultsToIncluded) {
    struct Case {
        JsonArgs translation;  // discarded when it is the marker "absent"
        bool included;
    } cases[] = {{"absent", true}, {nullptr, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        // The key is added only for rows without the marker, so "left out" and "null" are tested
        // as separate inputs. Both include the translation; only an explicit false drops it.
        JsonArgs args = {{"id", "m"}, {"format", "txt"}};
        if (c.translation != "absent") args["translation"] = c.translation;
        auto doc = ok(history_export, args);
        ASSERT_TRUE(doc.is_string());
        // The eight spaces and the line break are part of the search, so the translation has to
        // stand on an indented line of its own.
        EXPECT_EQ(doc.get<std::string>().find("        Budgetgespräch\n") != std::string::npos, c.included)
            << args.dump();
    }
    // Exporting an unknown meeting is an error, while history_get answers null for one that is
    // gone.
    EXPECT_EQ(error(history_export, {{"id", "nope"}, {"format", "md"}}), "meeting not found");
}

TEST_F(HistoryCommands, WritesReplyNull) {
    // The store hands out the suggestion's id, so it is read back instead of assumed.
    const int64_t suggestion = ok(history_get, {{"id", "m"}})["suggestions"][0]["id"];
    EXPECT_EQ(ok(history_set_accepted, {{"id", suggestion}, {"accepted", true}}), nullptr);
    EXPECT_EQ(ok(history_get, {{"id", "m"}})["suggestions"][0]["accepted"], true);
    EXPECT_EQ(ok(history_set_accepted, {{"id", suggestion}, {"accepted", false}}), nullptr);
    EXPECT_EQ(ok(history_get, {{"id", "m"}})["suggestions"][0]["accepted"], false);
    // Marking a suggestion that does not exist changes nothing and still succeeds.
    EXPECT_EQ(ok(history_set_accepted, {{"id", 12345}, {"accepted", true}}), nullptr);

    // A name of spaces only counts as empty and clears "Anna".
    EXPECT_EQ(ok(history_name_speaker, {{"meetingId", "m"}, {"speaker", "S1"}, {"name", "   "}}), nullptr);
    EXPECT_EQ(ok(history_get, {{"id", "m"}})["utterances"][0]["speakerName"], "");
    // Here the unknown meeting is noticed by the database, and its own message reaches the caller
    // unchanged.
    EXPECT_EQ(error(history_name_speaker, {{"meetingId", "nope"}, {"speaker", "S1"}, {"name", "Bo"}}),
              "FOREIGN KEY constraint failed");

    // Deleting can be repeated: an unknown id gives the same null as a real one.
    EXPECT_EQ(ok(history_delete, {{"id", "nope"}}), nullptr);
    EXPECT_EQ(ok(history_delete, {{"id", "m"}}), nullptr);
    EXPECT_EQ(ok(history_get, {{"id", "m"}}), nullptr);

    // "m" is gone by now, so another meeting is needed for history_clear to have something to
    // remove.
    ASSERT_TRUE(history_->start_meeting("again", "", "en", ""));
    EXPECT_EQ(ok(history_clear, JsonArgs::object()), nullptr);
    EXPECT_EQ(ok(history_list, JsonArgs::object()), Json::array());
}

}  // namespace
}  // namespace lorva::lib
