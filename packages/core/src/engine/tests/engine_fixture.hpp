// Engine tests: capture sources that push from a thread of their own (or
// from the test), a scripted WebSocket server on loopback, and waits with a
// generous guard that only keeps a broken build from hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lorva/core/engine.hpp"
#include "lorva_ref.pb.h"
#include "recording_listener.hpp"
#include "client_fixture.hpp"
#include "lorva/test_support/scripted_server.hpp"

namespace lorva::engine::testing {

namespace ref = lorva_ref::v1;
using ws::testing::ScriptedServer;
using namespace std::chrono_literals;

using ws::testing::eventually;

// What the sources did, in order ("Mic start", "Speaker stop", …).
class SourceJournal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class FakeSource final : public AudioSource {
public:
    // Runs on the source's own capture thread until it returns or stop is asked.
    using Script = std::function<void(AudioSink&, std::stop_token)>;

    FakeSource(Channel channel, std::shared_ptr<SourceJournal> journal, Script script = {},
               std::optional<std::string> start_error = std::nullopt)
        : name_(channel_name(channel)), journal_(std::move(journal)), script_(std::move(script)),
          start_error_(std::move(start_error)) {}
    ~FakeSource() override { stop_capture(); }

    Status start(std::unique_ptr<AudioSink> sink) override {
        journal_->add(name_ + " start");
        if (start_error_) return fail(*start_error_);
        sink_ = std::move(sink);
        if (script_) thread_ = std::jthread([this](std::stop_token stop) { script_(*sink_, stop); });
        return {};
    }
    void stop() override {
        journal_->add(name_ + " stop");
        stop_capture();
    }
    // Pushes from the calling thread, standing in for the capture thread.
    void push(AudioChunk chunk) { sink_->push(std::move(chunk)); }
    bool running() const { return sink_ != nullptr; }

private:
    void stop_capture() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        sink_.reset();
    }

    std::string name_;
    std::shared_ptr<SourceJournal> journal_;
    Script script_;
    std::optional<std::string> start_error_;
    std::unique_ptr<AudioSink> sink_;
    std::jthread thread_;
};

inline StreamTimings short_timings() {
    StreamTimings t;
    t.backoff_initial = 10ms;
    t.backoff_max = 80ms;
    t.connect_timeout = 5000ms;
    t.idle_timeout = 30000ms;
    t.send_timeout = 5000ms;
    return t;
}

inline EngineConfig config_for(const ScriptedServer& server) {
    EngineConfig config;
    config.ws_url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/v1/stream";
    config.target_lang = "ru";
    config.source_lang = "en";
    return config;
}

// The messages a connection received, decoded by the reference codec.
inline std::vector<ref::ClientMessage> received_messages(const ScriptedServer& server, int connection = 0) {
    std::vector<ref::ClientMessage> out;
    for (const auto& bytes : server.received(connection).binary) {
        ref::ClientMessage m;
        EXPECT_TRUE(m.ParseFromString(bytes));
        out.push_back(std::move(m));
    }
    return out;
}

inline std::vector<SessionState> states_of(const RecordingListener& listener) {
    std::vector<SessionState> out;
    for (auto& s : listener.of<event::State>()) out.push_back(s.state);
    return out;
}

}  // namespace lorva::engine::testing
