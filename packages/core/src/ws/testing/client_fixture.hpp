// Helpers for tests of the streaming client and of what drives it: a run
// time with a client on it, short timings, message builders, held ports, and
// waits with a generous guard.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "lorva/core/ws.hpp"
#include "lorva/log.hpp"
#include "lorva/test_support/port.hpp"
#include "lorva/test_support/scripted_server.hpp"
#include "lorva_ref.pb.h"

namespace lorva::ws::testing {

using test_support::ConnScript;
using test_support::Received;
using test_support::ReservedPort;
using test_support::ScriptedServer;

namespace ref = lorva_ref::v1;
using namespace std::chrono_literals;

// Waits until pred holds; the guard only keeps a broken build from hanging.
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds guard = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + guard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline WsConfig short_config(std::string url) {
    WsConfig config;
    config.url = std::move(url);
    config.hello.meeting_id = "m-1";
    config.hello.client_version = "0.1.4";
    config.hello.langs.target = "ru";
    config.timings.backoff_initial = 10ms;
    config.timings.backoff_max = 80ms;
    config.timings.connect_timeout = 5000ms;
    config.timings.idle_timeout = 10000ms;
    config.timings.send_timeout = 5000ms;
    config.timings.stable_after = 10000ms;
    return config;
}

inline v1::ClientMessage frame(uint32_t seq) {
    v1::AudioFrame audio;
    audio.channel = 2;
    audio.seq = seq;
    audio.pcm.assign(640, '\0');
    audio.t_ms = uint64_t(seq) * 20;
    return {audio};
}


template <class K>
v1::ClientMessage control_of(K kind) {
    v1::Control c;
    c.kind = std::move(kind);
    return {c};
}

inline std::string server_bytes(const ref::ServerMessage& message) { return message.SerializeAsString(); }

inline ref::ClientMessage parse(const std::string& bytes) {
    ref::ClientMessage out;
    EXPECT_TRUE(out.ParseFromString(bytes));
    return out;
}

// A short label of a client message, for comparing what a server received
// against the expected order.
inline std::string label(const ref::ClientMessage& m) {
    switch (m.msg_case()) {
        case ref::ClientMessage::kHello: return "hello";
        case ref::ClientMessage::kAudio: return "frame:" + std::to_string(m.audio().seq());
        case ref::ClientMessage::kSegmentEnd: return "segment_end";
        case ref::ClientMessage::kControl:
            switch (m.control().kind_case()) {
                case ref::Control::kPause: return "pause";
                case ref::Control::kResume: return "resume";
                case ref::Control::kLangs: return "langs:" + m.control().langs().target();
                case ref::Control::kSetFeatures: return "features";
                default: return "control";
            }
        default: return "other";
    }
}


// A port on 127.0.0.1 that refuses connections until a ScriptedServer
// listens on it; held as long as the object lives, so that no other program
// gets it meanwhile.
inline ReservedPort refused_port() {
    auto held = ReservedPort::take();
    if (!held) throw std::runtime_error(held.error());
    return std::move(*held);
}

// A client on its own run time; the handle is released before the run time.
struct Client {
    explicit Client(WsConfig config) : handle(spawn(runtime.executor(), std::move(config))) {}
    ~Client() { handle = WsHandle{}; }

    ConnState state() const { return handle.state.get(); }
    bool reaches(ConnState wanted) {
        return eventually([&] { return handle.state.get() == wanted; });
    }
    void send(v1::ClientMessage message) { ASSERT_EQ(handle.outbound.try_send(std::move(message)), rt::TrySend::Ok); }
    // Waits for room, as a producer that must not lose the message would.
    void send_waiting(v1::ClientMessage message) {
        auto sent = boost::asio::co_spawn(runtime.executor(), handle.outbound.send(std::move(message)),
                                          boost::asio::use_future);
        ASSERT_TRUE(sent.get());
    }
    std::optional<v1::ServerMessage> receive() {
        auto next = boost::asio::co_spawn(runtime.executor(), handle.inbound.receive(), boost::asio::use_future);
        if (next.wait_for(30s) != std::future_status::ready) return std::nullopt;
        return next.get();
    }
    void stop() { handle.shutdown.set(true); }

    rt::Runtime runtime;
    WsHandle handle;
};

inline std::size_t count(const log::Capture& capture, std::string_view message) {
    return capture.find(message, "ws").size();
}

}  // namespace lorva::ws::testing
