// Presets and context files: the mapping tables and the upload.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "loopback_server.hpp"
#include "lorva/api/json_read.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/api/test_tokens.hpp"

namespace lorva::api {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using nlohmann::json;
using testing::signed_in_store;

// The comparison is on dumped text, so the order of the page's members counts too. A missing style
// becomes "short", but an empty one stays empty. A member of the wrong type falls back to its
// empty value. Glossary entries may be objects or two-element arrays, and a single incomplete
// entry empties the whole list.
TEST(PresetMapping, FromServerTable) {
    struct Case {
        const char* server;
        const char* page;
    };
    const Case cases[] = {
        {"{}", R"({"id":"","name":"","goal":"","role":"","about":"","style":"short","counterpartLang":"","glossary":[],"instructions":"","updatedAt":""})"},
        {R"({"id":"p1","name":"Sales","goal":"g","my_role":"r","counterpart":"c","style":"concise","source_lang":"de","glossary":[{"term":"a","translation":"b","x":1},["c","d"]],"instructions":"i","updated_at":"u"})",
         R"({"id":"p1","name":"Sales","goal":"g","role":"r","about":"c","style":"short","counterpartLang":"de","glossary":[{"term":"a","translation":"b"},{"term":"c","translation":"d"}],"instructions":"i","updatedAt":"u"})"},
        {R"({"style":"","glossary":[{"term":"a","translation":"b"},{"term":"c"}]})",
         R"({"id":"","name":"","goal":"","role":"","about":"","style":"","counterpartLang":"","glossary":[],"instructions":"","updatedAt":""})"},
        {R"({"style":"formal","name":7,"glossary":"x"})",
         R"({"id":"","name":"","goal":"","role":"","about":"","style":"formal","counterpartLang":"","glossary":[],"instructions":"","updatedAt":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(preset_to_page(preset_from_server(json::parse(c.server))).dump(), c.page) << c.server;
}

TEST(PresetMapping, ToServerStyleAndMembers) {
    // Three styles pass unchanged and the rest become "concise". The match is case-sensitive, so
    // "Formal" is not taken as "formal".
    for (auto [style, sent] : {std::pair{"short", "concise"}, {"", "concise"}, {"Formal", "concise"},
                               {"formal", "formal"}, {"detailed", "detailed"}, {"friendly", "friendly"}}) {
        Preset p;
        p.style = style;
        EXPECT_EQ(preset_to_server(p)["style"], sent) << style;
    }
    // The id "id1" and the update time "U" are set here and must be absent from the body below.
    Preset p{"id1", "N", "G", "R", "A", "short", "fr", {{"t", "u"}}, "I", "U"};
    EXPECT_EQ(preset_to_server(p).dump(),
              R"({"counterpart":"A","glossary":[{"term":"t","translation":"u"}],"goal":"G","instructions":"I","my_role":"R","name":"N","source_lang":"fr","style":"concise"})");
}

TEST(PresetMapping, PageArgument) {
    // The text read strictly (no key given twice), then mapped.
    auto preset_from_page_text = [](std::string_view text) -> Result<Preset> {
        // The check for repeated keys has to happen while parsing, because a parsed object no
        // longer shows that "name" was given twice.
        auto parsed = parse_strict(text);
        if (!parsed) return fail(parsed.error());
        return preset_from_page(*parsed);
    };
    // A name is enough, and unknown members are ignored.
    auto ok = preset_from_page_text(R"({"name":"X","extra":1})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "X");
    EXPECT_TRUE(ok->glossary.empty());
    // The page is held to stricter rules than the server: a null goal or a glossary entry without
    // a translation is an error here, not an empty value.
    for (const char* bad : {R"({"goal":"g"})", R"({"name":"X","goal":null})", R"({"name":"X","glossary":{}})",
                            R"({"name":"X","glossary":[{"term":"a"}]})", R"({"name":"X","name":"Y"})", R"([])"})
        EXPECT_FALSE(preset_from_page_text(bad)) << bad;
}

TEST(ContextFileMapping, Table) {
    // "file_id" stands in when "id" is absent, and an empty status is shown as "processing".
    EXPECT_EQ(context_file_to_page(context_file_from_server(json::parse(
                  R"({"file_id":"f1","filename":"a.md","mime":"text/markdown","size":12,"status":""})")))
                  .dump(),
              R"({"id":"f1","filename":"a.md","mime":"text/markdown","size":12,"status":"processing"})");
    // "id" wins over "file_id". The size 1.5 is not a whole number and becomes 0. A reason that is
    // present is passed on even when empty, whereas the first case has none and shows none.
    EXPECT_EQ(context_file_to_page(context_file_from_server(json::parse(
                  R"({"id":"f2","file_id":"x","status":"failed","reason":"","size":1.5})")))
                  .dump(),
              R"({"id":"f2","filename":"","mime":"","size":0,"status":"failed","reason":""})");
}

TEST(Upload, MediaTypes) {
    // The ending after the last dot decides, without regard to case, and a name that is nothing
    // but ".md" counts as having one. An unknown or missing ending gives text/plain.
    for (auto [name, mime] : {std::pair{"a.MD", "text/markdown"}, {".md", "text/markdown"}, {"b.pdf", "application/pdf"},
                              {"c.doc", "application/msword"},
                              {"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                              {"e.csv", "text/csv"}, {"f.rtf", "application/rtf"}, {"g.txt", "text/plain"},
                              {"h.", "text/plain"}, {"noext", "text/plain"}})
        EXPECT_EQ(mime_for(name), mime) << name;
}

class UploadTest : public ::testing::Test {
protected:
    // The process id and the test name make the directory unique, so tests running side by side do
    // not remove each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("lorva-upload-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        auto p = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the path is returned. Binary mode keeps them as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

TEST_F(UploadTest, GoldenBodyWithInjectedClock) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{204, ""}; });
    ApiClient api(server.url(), signed_in_store());
    // Quotes and line breaks are legal in a Linux file name but would end the quoted value or the
    // header line in the request. The upload drops them from the header and keeps the "é".
    const std::string name = "notes \"q\"\r\n\xC3\xA9.MD";
    auto path = write(name, "hello\n");
    auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789LL));
    // The boundary is derived from the clock, so a fixed time is what makes the body comparable
    // byte for byte.
    ManualClock clock(at);
    auto file = api.file_upload("p1", path, clock);
    ASSERT_TRUE(file) << file.error().text;
    // A 204 answer: the local name (unfiltered), the computed type and length.
    EXPECT_EQ(context_file_to_page(*file).dump(),
              nlohmann::ordered_json({{"id", ""}, {"filename", name}, {"mime", "text/markdown"}, {"size", 6}, {"status", "processing"}}).dump());

    // The digits are the nanosecond count above in hexadecimal: 1700000000123456789 is
    // 17979cfe3d85cd15.
    const std::string boundary = "lorva" + std::string("17979cfe3d85cd15");
    ASSERT_EQ(multipart_boundary(at), boundary);
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/presets/p1/files");
    EXPECT_EQ(req.header("content-type"), "multipart/form-data; boundary=" + boundary);
    // The file's own newline stays in front of the CRLF, which belongs to the closing boundary and
    // not to the content.
    EXPECT_EQ(req.body, "--" + boundary + "\r\n" +
                            "Content-Disposition: form-data; name=\"file\"; filename=\"notes q\xC3\xA9.MD\"\r\n" +
                            "Content-Type: text/markdown\r\n\r\nhello\n\r\n--" + boundary + "--\r\n");
}

// The local checks run before the sign-in check. The signed-out client shows this: it reports the
// empty file as empty, and says "not signed in" just for the file that passes.
TEST_F(UploadTest, SizeLimitsAndLocalFailuresComeFirst) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{200, R"({"id":"f1","status":"ready"})"}; });
    ApiClient api(server.url(), signed_in_store());
    ApiClient signed_out(server.url(), std::make_shared<secrets::MemorySecretStore>());

    // The limit is inclusive: a file of exactly kMaxUploadBytes is accepted, and one byte more is
    // refused.
    auto exact = write("exact.bin", std::string(kMaxUploadBytes, 'x'));
    auto over = write("over.bin", std::string(kMaxUploadBytes + 1, 'x'));
    auto empty = write("empty.txt", "");
    EXPECT_EQ(api.file_upload("p", over).error().text, "over.bin is larger than 20 MB");
    EXPECT_EQ(signed_out.file_upload("p", empty).error().text, "empty.txt is empty");
    EXPECT_EQ(api.file_upload("p", "/").error().text, "path has no file name");
    auto missing = api.file_upload("p", (dir / "missing.md").string());
    EXPECT_EQ(missing.error().text, "read " + (dir / "missing.md").string());
    EXPECT_EQ(signed_out.file_upload("p", exact).error().text, "not signed in");
    // Nothing has been sent up to this point, so an upload that cannot succeed costs no traffic.
    EXPECT_TRUE(server.requests().empty());

    auto ok = api.file_upload("p", exact);
    ASSERT_TRUE(ok) << ok.error().text;
    // The answer carries no size, so the local length is filled in, while the status is taken from
    // the answer.
    EXPECT_EQ(ok->size, static_cast<int64_t>(kMaxUploadBytes));
    EXPECT_EQ(ok->status, "ready");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UploadTest, OnlyRegularFilesAreRead) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{200, "{}"}; });
    ApiClient api(server.url(), signed_in_store());
    // A FIFO with no writer would block an ordinary open for good.
    const auto fifo = (dir / "pipe.md").string();
    // The owner may read the pipe, so the refusal below is due to the kind of file and not to its
    // permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null would open at once and read as empty. The error has to be "read" and not "is
    // empty", which shows that the file type is what decides.
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/null")}) {
        auto r = api.file_upload("p", path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().text, "read " + path);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, RefreshResendsTheSameBodyAnd429IsPlain) {
    int calls = 0;
    LoopbackServer server([&](const ReceivedRequest& r) {
        if (r.target == "/auth/refresh") return Reply{200, R"({"access":"new","refresh":"r2"})"};
        // The refresh returns above this line, so the counter covers uploads alone: the first is
        // refused, the second accepted, later ones limited.
        if (++calls == 1) return Reply{401, ""};
        if (calls == 2) return Reply{200, R"({"id":"f9"})"};
        return Reply{429, "slow"};
    });
    ApiClient api(server.url(), signed_in_store());
    auto path = write("a.csv", "x,y\n");
    auto file = api.file_upload("p", path);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->id, "f9");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Index 1 is the refresh between the two uploads. Equal bodies include equal boundaries, so
    // the retry sends what was built the first time and changes just the token.
    EXPECT_EQ(requests[0].body, requests[2].body);
    EXPECT_EQ(requests[2].header("authorization"), "Bearer new");

    auto limited = api.file_upload("p", path);
    ASSERT_FALSE(limited);
    // Unlike the JSON calls, an upload reports a 429 as an ordinary failure with status and body
    // in its text, so callers cannot rely on the flag here.
    EXPECT_FALSE(limited.error().rate_limited());
    EXPECT_EQ(limited.error().text, "POST /presets/p/files: http 429: slow");
}

}  // namespace
}  // namespace lorva::api
