// Stopping a session whose default-output follower is waiting on a server that
// has stopped answering.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_session.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::capture {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::NullSink;

int connect_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// MSG_NOSIGNAL: the session closes its end while the relay may still be
// writing to it, which must not end the test with SIGPIPE.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A relay in front of the test daemon's socket for one client connection.
// On `hold`, what the client sends is kept back (the server never sees it),
// while what the server sends still arrives: the client's next request waits
// for an answer that does not come. Only bytes pass, no descriptors: the
// client must not ask for shared memory (`WithoutSharedMemory`).
class HoldingRelay {
public:
    explicit HoldingRelay(std::string server_path) : server_path_(std::move(server_path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 1) == 0;
        if (listening_) acceptor_ = std::thread([this] { serve(); });
    }
    ~HoldingRelay() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        for (int fd : {client_.load(), server_.load()})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : pumps_) t.join();
        for (int fd : {listener_, client_.load(), server_.load()})
            if (fd >= 0) ::close(fd);
        std::filesystem::remove(path_);
    }

    bool listening() const { return listening_; }
    std::string address() const { return "unix:" + path_.string(); }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Whether the client sent something after `hold`, waiting up to `limit`.
    bool wait_held_bytes(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
    }

private:
    void serve() {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        int server = connect_unix(server_path_);
        client_ = client;
        server_ = server;
        if (server < 0) {
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        pumps_.emplace_back([this, client, server] { pump(client, server, true); });
        pumps_.emplace_back([this, client, server] { pump(server, client, false); });
    }

    void pump(int from, int to, bool from_client) {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n <= 0) break;
            if (from_client) {
                std::lock_guard lock(mutex_);
                if (holding_) {
                    held_ += static_cast<size_t>(n);
                    changed_.notify_all();
                    continue;
                }
            }
            if (!write_all(to, buffer.data(), static_cast<size_t>(n))) break;
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    }

    const std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("lorva-relay-" + std::to_string(::getpid()));
    const std::string server_path_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<int> client_{-1};
    std::atomic<int> server_{-1};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // started by the acceptor, joined after it
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    size_t held_ = 0;
};

// Points PULSE_CLIENTCONFIG, for one scope, at a client configuration that
// keeps audio in the socket stream.
class WithoutSharedMemory {
public:
    WithoutSharedMemory() {
        if (const char* old = std::getenv("PULSE_CLIENTCONFIG")) saved_ = old;
        std::FILE* f = std::fopen(path_.c_str(), "w");
        if (f) {
            std::fputs("enable-shm = no\nenable-memfd = no\n", f);
            std::fclose(f);
        }
        setenv("PULSE_CLIENTCONFIG", path_.c_str(), 1);
    }
    ~WithoutSharedMemory() {
        if (saved_) setenv("PULSE_CLIENTCONFIG", saved_->c_str(), 1);
        else unsetenv("PULSE_CLIENTCONFIG");
        std::filesystem::remove(path_);
    }

private:
    const std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("lorva-client-" + std::to_string(::getpid()) + ".conf");
    std::optional<std::string> saved_;
};

void count_call(const float*, intptr_t, uint32_t, uint32_t, void* user) {
    static_cast<std::atomic<long>*>(user)->fetch_add(1);
}

using CaptureSessionStop = lorva::pulse::testing::SoundServerTest;

TEST_F(CaptureSessionStop, CutsShortAFollowerWaitingOnAServerThatStoppedAnswering) {
    const std::string real_server = std::getenv("PULSE_SERVER");
    ASSERT_EQ(real_server.rfind("unix:", 0), 0u) << real_server;
    NullSink headphones("lorva_test_stalled_out");
    ASSERT_TRUE(headphones.loaded());
    HoldingRelay relay(real_server.substr(5));
    ASSERT_TRUE(relay.listening());
    lorva::log::Capture logs;

    std::atomic<long> calls{0};
    // No deadline within the life of the test: only the stop can end the wait.
    CaptureSession session(count_call, &calls, std::chrono::hours(24));
    int32_t started = kFailed;
    {
        WithoutSharedMemory plain;
        setenv("PULSE_SERVER", relay.address().c_str(), 1);
        started = session.start(15s);
        setenv("PULSE_SERVER", real_server.c_str(), 1);
    }
    ASSERT_EQ(started, kOk);

    relay.hold();
    // Told of the new default, the follower asks the server and waits.
    ASSERT_TRUE(headphones.make_default());
    ASSERT_TRUE(relay.wait_held_bytes(30s)) << "the follower never asked";

    session.stop();
    EXPECT_FALSE(session.system_stopped()) << "a stop is no failure of the stream";
    EXPECT_TRUE(logs.find("stream stopped with error", "capture").empty());
    long after = calls.load();
    ASSERT_TRUE(lorva::pulse::testing::play_tone(headphones.name(), 0.3));
    ASSERT_TRUE(lorva::pulse::testing::play_tone("test_out", 0.3));
    EXPECT_EQ(calls.load(), after) << "no callback after stop returned";
}

}  // namespace
}  // namespace lorva::capture
