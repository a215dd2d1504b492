// The preset and context-file commands against a scripted loopback service:
// the arguments they read, the requests they make and the name cache.
#include "lorva/lib/commands/presets.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/lib/app_state.hpp"

namespace lorva::lib {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using nlohmann::json;

// The state the commands see: a client signed in to `url`.
struct State {
    // The token store is already signed in, so the commands can send their requests without a
    // login first.
    explicit State(const std::string& url) { app.api = std::make_shared<api::ApiClient>(url, api::testing::signed_in_store()); }
    AppState app;
};

// The pages' form of a preset that has only a name (and an id when given).
json page_preset(const std::string& name, const std::string& id = "") {
    // The id decides how presets_save sends the preset: without one it is a POST to the
    // collection, with one a PUT to that preset.
    json preset = {{"name", name}};
    if (!id.empty()) preset["id"] = id;
    return preset;
}

TEST(Presets, RequestsAndNameCache) {
    // The branches go from special to general: any GET other than "/presets" is taken as a list of
    // files, and what is left is a save. The reply to a DELETE is not JSON, so the delete commands
    // must not depend on its body.
    LoopbackServer server([](const ReceivedRequest& r) {
        if (r.method == "GET" && r.target == "/presets") return Reply{200, R"({"presets":[{"id":"p1","name":"One"}]})"};
        if (r.method == "GET") return Reply{200, R"({"files":[{"id":"f","filename":"x.pdf"}]})"};
        if (r.method == "DELETE") return Reply{200, "ignored"};
        return Reply{200, R"({"id":"p2","name":"Two","style":"concise"})"};
    });
    State s(server.url());
    auto& state = s.app;
    auto& names = state.preset_names;

    // Listing also fills the name cache, which is why "p1" has a name without having been saved.
    auto listed = presets_list(state, json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0]["name"], "One");
    EXPECT_EQ(names.name_of("p1"), "One");

    ASSERT_TRUE(presets_save(state, {{"preset", page_preset("Two")}}));
    ASSERT_TRUE(presets_save(state, {{"preset", page_preset("Two", "p/2")}}));
    // The name is stored under the id in the reply. Both saves are answered with "p2", even the
    // one sent for "p/2".
    EXPECT_EQ(names.name_of("p2"), "Two");
    ASSERT_TRUE(presets_delete(state, {{"id", "p1"}}));
    EXPECT_EQ(names.name_of("p1"), "One");  // deleting keeps the name
    // The service sent only the id and the file name; the other fields are filled with defaults,
    // "processing" for the status.
    EXPECT_EQ(files_list(state, {{"presetId", "p1"}})->dump(),
              R"([{"id":"f","filename":"x.pdf","mime":"","size":0,"status":"processing"}])");
    ASSERT_TRUE(files_delete(state, {{"presetId", "p1"}, {"fileId", "f 1"}}));
    // Escaping leaves ".." as it is, and in a URL path it means the parent, so such an id is
    // refused before a request is made.
    EXPECT_FALSE(files_delete(state, {{"presetId", ".."}, {"fileId", "f"}}));
    // An empty id would address the collection itself ("DELETE /presets/").
    EXPECT_EQ(presets_delete(state, {{"id", ""}}).error(), "invalid id: ");
    EXPECT_FALSE(files_delete(state, {{"presetId", "p1"}, {"fileId", ""}}));
    EXPECT_FALSE(files_list(state, {{"presetId", ""}}));

    auto requests = server.requests();
    // One listing, two saves, one delete, one file listing and one file delete make six; the four
    // refused calls sent nothing.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /presets");
    // Fields the page left out are sent as empty values, except the style, which becomes
    // "concise". The names change to the service's form, such as my_role.
    EXPECT_EQ(requests[1].body,
              R"({"counterpart":"","glossary":[],"goal":"","instructions":"","my_role":"","name":"Two","source_lang":"","style":"concise"})");
    // The slash is escaped as %2F, so the id stays one segment of the path; the space in "f 1"
    // becomes %20 below.
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "PUT /presets/p%2F2");
    EXPECT_EQ(requests[3].method + " " + requests[3].target, "DELETE /presets/p1");
    EXPECT_EQ(requests[4].target, "/presets/p1/files");
    EXPECT_EQ(requests[5].method + " " + requests[5].target, "DELETE /presets/p1/files/f%201");
}

// A reply without the expected "presets" or "files" key counts as an empty list, not as an error.
TEST(Presets, OtherShapesGiveEmptyLists) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{200, R"({"items":[]})"}; });
    State s(server.url());
    EXPECT_EQ(presets_list(s.app, json::object())->dump(), "[]");
    EXPECT_EQ(files_list(s.app, {{"presetId", "p"}})->dump(), "[]");
}

TEST(Presets, BadArgumentsAreRefusedBeforeAnyRequest) {
    LoopbackServer server;
    State s(server.url());
    // Names must match exactly: "preset_id" does not stand for "presetId" and is reported as
    // missing. A key that is there with null is a wrong type, not a missing key, and a glossary
    // entry needs both of its strings.
    struct Case {
        Command command;
        json args;
        std::string error;
    } cases[] = {
        {presets_save, json::object(), "invalid args `preset` for command `presets_save`: command presets_save missing required key preset"},
        {presets_save, json::parse(R"({"preset":{"goal":"g"}})"), "invalid args `preset` for command `presets_save`: missing field `name`"},
        {presets_save, json::parse(R"({"preset":{"name":"X","glossary":[{"term":"a"}]}})"), "invalid args `preset` for command `presets_save`: invalid glossary entry: expected `term` and `translation` strings"},
        {presets_save, {{"preset", "X"}}, "invalid args `preset` for command `presets_save`: invalid type: expected a preset object"},
        {presets_delete, {{"id", 7}}, "invalid args `id` for command `presets_delete`: invalid type: integer `7`, expected a string"},
        {files_list, {{"preset_id", "p"}}, "invalid args `presetId` for command `files_list`: command files_list missing required key presetId"},
        {files_upload, {{"presetId", "p"}}, "invalid args `path` for command `files_upload`: command files_upload missing required key path"},
        {files_upload, {{"presetId", "p"}, {"path", nullptr}}, "invalid args `path` for command `files_upload`: invalid type: null, expected a string"},
        {files_delete, {{"presetId", "p"}, {"fileId", true}}, "invalid args `fileId` for command `files_delete`: invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto reply = c.command(s.app, c.args);
        // Stops here on a success, because there would be no error to read on the next line.
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error) << c.args.dump();
    }
    // The server records what it receives, so an empty list shows that the arguments were checked
    // before the network was used.
    EXPECT_TRUE(server.requests().empty());
}

TEST(Presets, SaveWithoutGlossarySendsAnEmptyOne) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{200, R"({"id":"p1","name":"N"})"}; });
    State s(server.url());
    // A key the command does not know, here "extra", does not make the preset invalid.
    auto saved = presets_save(s.app, json::parse(R"({"preset":{"name":"N","style":"formal","extra":1}})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["id"], "p1");
    auto sent = json::parse(server.requests().at(0).body);
    EXPECT_EQ(sent["glossary"], json::array());
    // A style that is given replaces the "concise" that is sent otherwise.
    EXPECT_EQ(sent["style"], "formal");
}

}  // namespace
}  // namespace lorva::lib
