#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "lorva/clock.hpp"
#include "lorva/models/download.hpp"
#include "lorva/models/models.hpp"
#include "lorva/models/test_files.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "lorva/thread.hpp"

namespace lorva::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using test_support::TempDir;

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 997) & 0xFF);
    return out;
}

std::string sha256_hex(const std::string& data) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return hex(digest);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A clock that moves on 150 ms each time the download reads it, so that
// progress events come at every second piece or so, and that tells when
// each event was sent without moving.
class SteppingClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic() const override {
        manual_.advance(150ms);
        return manual_.monotonic();
    }
    std::chrono::system_clock::time_point wall() const override { return manual_.wall(); }
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override { return manual_.sleep_for(d, stop); }
    std::chrono::steady_clock::time_point peek() const { return manual_.monotonic(); }

private:
    mutable ManualClock manual_;
};

// The events of the downloads, as the windows would get them.
class Events {
public:
    void push(const DownloadProgress& progress, std::chrono::steady_clock::time_point at) {
        std::lock_guard lock(mutex_);
        list_.push_back(progress);
        stamps_.push_back(at);
        threads_.push_back(current_thread_name());
        changed_.notify_all();
    }
    // Waits for `count` final events.
    bool wait_done(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            return static_cast<std::size_t>(std::ranges::count_if(list_, &DownloadProgress::done)) >= count;
        });
    }
    std::vector<DownloadProgress> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    std::vector<std::chrono::steady_clock::time_point> stamps() const {
        std::lock_guard lock(mutex_);
        return stamps_;
    }
    std::vector<std::string> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DownloadProgress> list_;
    std::vector<std::chrono::steady_clock::time_point> stamps_;
    std::vector<std::string> threads_;
};

class SpeechModels : public ::testing::Test {
protected:
    // Somewhat more than one 256 KiB read.
    const std::string body = pattern(300 * 1024 + 17);
    const std::string digest = sha256_hex(body);
    const Model model{"test-model", "Test model", "ggml-test.bin", body.size(), digest};
    TempDir dir;
    const fs::path destination = dir.path() / "models" / "ggml-test.bin";
    const std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    Events events;

    std::shared_ptr<const Source> source(const std::string& base, std::chrono::milliseconds stall = 2s) {
        auto s = std::make_shared<Source>();
        s->base = base;
        s->clock = clock;
        s->stall_limit = stall;
        s->emit = [this](const DownloadProgress& p) { events.push(p, clock->peek()); };
        return s;
    }

    void expect_no_partial_file() const {
        EXPECT_FALSE(fs::exists(partial_path(destination))) << partial_path(destination);
    }
};

TEST_F(SpeechModels, DownloadsThroughARedirectWithProgressAndIsAccepted) {
    // No length announced: the progress totals are the catalogue's.
    LoopbackServer files([&](const ReceivedRequest&) {
        return Reply{.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body};
    });
    LoopbackServer repository([&](const ReceivedRequest&) { return Reply::redirect(files.url() + "/blob/1"); });
    // A file of the wrong size in the model's place is replaced.
    write_file(destination, "an older, shorter file");

    ASSERT_TRUE(download(source(repository.url() + "/resolve/main/"), model, destination));
    ASSERT_TRUE(events.wait_done());

    ASSERT_EQ(repository.requests().size(), 1u);
    EXPECT_EQ(repository.requests()[0].target, "/resolve/main/ggml-test.bin");
    const auto list = events.list();
    const auto stamps = events.stamps();
    ASSERT_GE(list.size(), 2u) << "at least one progress event and the final one";
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        EXPECT_EQ(list[i].id, "test-model");
        EXPECT_FALSE(list[i].done);
        EXPECT_EQ(list[i].total_bytes, body.size());
        EXPECT_GT(list[i].received_bytes, i == 0 ? 0 : list[i - 1].received_bytes);
        if (i > 0) {
            EXPECT_GE(stamps[i] - stamps[i - 1], kProgressEvery);
        }
    }
    const auto& last = list.back();
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.received_bytes, body.size());
    EXPECT_EQ(last.total_bytes, body.size());
    EXPECT_FALSE(last.error);
    EXPECT_EQ(to_json(last).dump(),
              R"({"id":"test-model","receivedBytes":307217,"totalBytes":307217,"done":true})");
    EXPECT_TRUE(read_file(destination) == body);
    expect_no_partial_file();
    // "lorva-model-test-model", as the system keeps it.
    for (const auto& name : events.threads()) EXPECT_EQ(name, "lorva-model-tes");
}

// Every way a download can fail ends with its text in the final event, no
// partial file and the model's file as it was.
TEST_F(SpeechModels, FailedDownloadsLeaveTheModelFileAlone) {
    std::string flipped = body;
    flipped[1234] ^= 0x01;
    const std::string shorter = body.substr(0, body.size() - 1000);
    const struct {
        const char* name;
        std::function<Reply(const ReceivedRequest&)> answer;
        std::string error;  // "{url}" stands for the file's address; a prefix when it ends in "…"
        std::optional<std::uint64_t> progress_total;
    } cases[] = {
        {"another length", [&](const auto&) { return Reply{.body = shorter}; },
         "size mismatch: got " + std::to_string(shorter.size()) + " bytes, expected " + std::to_string(body.size()),
         shorter.size()},
        {"early close", [&](const auto&) { return Reply::cut_short(body.substr(0, 100'000), body.size()); },
         "read: http: …", body.size()},
        {"not found", [](const auto&) { return Reply{.status = 404, .body = "Not Found"}; },
         "GET {url}: HTTP status 404", std::nullopt},
        {"six redirects",
         [](const ReceivedRequest& req) {
             const int hop = req.target.ends_with(".bin") ? 0 : std::stoi(req.target.substr(req.target.rfind('/') + 2));
             return Reply::redirect("/r" + std::to_string(hop + 1));
         },
         "GET {url}: http: more than 5 redirects", std::nullopt},
        {"wrong bytes", [&](const auto&) { return Reply{.body = flipped}; },
         "checksum mismatch: " + sha256_hex(flipped) + " != " + digest, body.size()},
        {"stall", [&](const auto&) { return Reply{.body = body, .stall_after = 100'000}; },
         "read: http: nothing received for 300 ms", body.size()},
        {"stall before the head", [](const auto&) { return Reply{.hang = true}; },
         "read: http: nothing received for 300 ms", std::nullopt},
    };
    const std::string old_model = "the model file before: " + pattern(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events fresh;
        write_file(destination, old_model);
        LoopbackServer server(c.answer);
        auto s = std::make_shared<Source>();
        s->base = server.url();
        s->clock = clock;
        // Only the stall case shortens the limit: a loaded machine may pause
        // a sound transfer that long.
        s->stall_limit = std::string_view(c.name).starts_with("stall") ? 300ms : 30s;
        s->emit = [&](const DownloadProgress& p) { fresh.push(p, clock->peek()); };

        ASSERT_TRUE(download(s, model, destination));
        ASSERT_TRUE(fresh.wait_done());

        const auto list = fresh.list();
        const auto& last = list.back();
        EXPECT_TRUE(last.done);
        EXPECT_EQ(last.received_bytes, 0u);
        EXPECT_EQ(last.total_bytes, body.size());
        ASSERT_TRUE(last.error);
        std::string expected = c.error;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, server.url() + "/ggml-test.bin");
        if (expected.ends_with("…")) {
            EXPECT_TRUE(last.error->starts_with(expected.substr(0, expected.size() - 3))) << *last.error;
        } else {
            EXPECT_EQ(*last.error, expected);
        }
        for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].total_bytes, c.progress_total);
        EXPECT_EQ(read_file(destination), old_model);
        expect_no_partial_file();
    }
}

// A server that sends more than the catalogue's size: the transfer ends at
// the head when the excess is announced, else as soon as the bytes pass the
// size, never at the end of what the server sends.
using ModelDownloadBounds = SpeechModels;

TEST_F(ModelDownloadBounds, MoreThanTheCatalogueSizeStopsTheTransfer) {
    const std::string larger = body + pattern(8 * 1024 * 1024);
    const struct {
        const char* name;
        Reply reply;
        std::string error_prefix;
    } cases[] = {
        {"larger length announced", Reply{.body = larger},
         "size mismatch: the server announces " + std::to_string(larger.size()) + " bytes, expected " +
             std::to_string(body.size())},
        {"no length, larger body",
         Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + larger},
         "size mismatch: got "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events fresh;
        LoopbackServer server([&](const auto&) { return c.reply; });
        auto s = std::make_shared<Source>();
        s->base = server.url();
        s->clock = clock;
        s->stall_limit = 30s;
        s->emit = [&](const DownloadProgress& p) { fresh.push(p, clock->peek()); };

        ASSERT_TRUE(download(s, model, destination));
        ASSERT_TRUE(fresh.wait_done());
        const auto list = fresh.list();
        ASSERT_TRUE(list.back().error);
        EXPECT_TRUE(list.back().error->starts_with(c.error_prefix)) << *list.back().error;
        // Never more than one piece past the size was taken in.
        for (const auto& p : list) EXPECT_LE(p.received_bytes, body.size()) << "progress past the size";
        if (auto at = list.back().error->find("got "); at != std::string::npos && c.error_prefix.ends_with("got ")) {
            EXPECT_LE(std::stoull(list.back().error->substr(at + 4)), body.size() + 256 * 1024) << *list.back().error;
        }
        if (c.reply.raw == std::nullopt) {
            EXPECT_EQ(list.size(), 1u) << "nothing received before the refusal";
        }
        EXPECT_FALSE(fs::exists(destination));
        expect_no_partial_file();
    }
}

TEST_F(SpeechModels, APresentModelGivesOneEventAndNoRequest) {
    LoopbackServer server;
    test::make_file(destination, body.size());
    ASSERT_TRUE(download(source(server.url()), model, destination));
    const auto list = events.list();  // sent before the call returns
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(to_json(list[0]).dump(),
              R"({"id":"test-model","receivedBytes":307217,"totalBytes":307217,"done":true})");
    EXPECT_TRUE(server.requests().empty());
}

// A second request while one runs starts nothing; a transfer that stalls ends
// and frees the model for the next try.
TEST_F(SpeechModels, OneDownloadPerModelAndAStallFreesIt) {
    LoopbackServer stalling([&](const ReceivedRequest&) { return Reply{.body = body, .stall_after = 1000}; });
    // Long enough that the second call surely comes while the first runs.
    const auto stalled = source(stalling.url(), 2s);
    ASSERT_TRUE(download(stalled, model, destination));
    ASSERT_TRUE(stalling.wait_for(1));
    ASSERT_TRUE(download(stalled, model, destination));
    ASSERT_TRUE(events.wait_done());
    EXPECT_EQ(stalling.requests().size(), 1u);
    const auto list = events.list();
    ASSERT_EQ(list.size(), 1u) << "one final event, nothing for the second call";
    EXPECT_EQ(list[0].error, "read: http: nothing received for 2 s");
    expect_no_partial_file();

    LoopbackServer good([&](const ReceivedRequest&) { return Reply{.body = body}; });
    ASSERT_TRUE(download(source(good.url()), model, destination));
    ASSERT_TRUE(events.wait_done(2));
    EXPECT_EQ(events.list().back().error, std::nullopt);
    EXPECT_TRUE(read_file(destination) == body);
}

// At quit a running download ends quietly, even one whose server says
// nothing, and no new one starts. (The stop holds for the rest of the process.)
TEST_F(SpeechModels, QuitEndsARunningDownload) {
    LoopbackServer stalling([&](const ReceivedRequest&) { return Reply{.body = body, .stall_after = 1000}; });
    ASSERT_TRUE(download(source(stalling.url(), 60s), model, destination));
    ASSERT_TRUE(stalling.wait_for(1));
    stop_downloads();  // returns once the thread has been joined
    EXPECT_TRUE(events.list().empty());
    expect_no_partial_file();
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(download(source(stalling.url()), model, destination).error(), "the application is closing");
}

TEST_F(SpeechModels, UnknownIdsAreRefused) {
    EXPECT_EQ(download(source("http://127.0.0.1:9"), "tiny", dir.path()).error(), "unknown model tiny");
    EXPECT_EQ(delete_model(dir.path(), "tiny").error(), "unknown model tiny");
    EXPECT_TRUE(events.list().empty());
}

TEST_F(SpeechModels, DeleteRemovesTheModelAndItsPartialFile) {
    const auto& small = kCatalogue[0];
    const auto file = path_for(dir.path(), small);
    const auto part = partial_path(file);
    EXPECT_EQ(part.filename(), "ggml-small-q5_1.part");

    EXPECT_TRUE(delete_model(dir.path(), small.id)) << "nothing there";
    write_file(part, "leftover");
    EXPECT_TRUE(delete_model(dir.path(), small.id));
    EXPECT_FALSE(fs::exists(part));
    test::make_file(file, small.size_bytes);
    write_file(part, "leftover");
    EXPECT_TRUE(delete_model(dir.path(), small.id));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(part));

    // A file that cannot be removed stops there, with its path: a folder
    // that is not empty in the model's place, whoever runs the test.
    write_file(file / "inside", "x");
    write_file(part, "leftover");
    auto refused = delete_model(dir.path(), small.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "delete " + file.string() + ": Directory not empty");
    EXPECT_TRUE(fs::exists(part)) << "the partial file comes after it";
}

TEST_F(SpeechModels, StatusRowsInCatalogueOrder) {
    test::make_file(path_for(dir.path(), kCatalogue[1]), kCatalogue[1].size_bytes);
    test::make_file(path_for(dir.path(), kCatalogue[0]), 5);  // wrong size: absent
    const auto rows = list_status(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(to_json(rows[0]).dump(),
              R"x({"id":"small-q5_1","name":"Whisper small (q5_1)","sizeBytes":190085487,"downloaded":false,"path":")x" +
                  path_for(dir.path(), kCatalogue[0]).string() + R"x("})x");
    EXPECT_EQ(rows[1].id, "large-v3-turbo-q5_0");
    EXPECT_TRUE(rows[1].downloaded);
    EXPECT_EQ(rows[1].size_bytes, 574'041'195u);
}

}  // namespace
}  // namespace lorva::models
