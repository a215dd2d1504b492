// Helpers for tests that talk to the test environment's PulseAudio daemon:
// a fixture that starts every test from the environment's defaults, pactl,
// tones, and putting back what a test changed.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lorva::pulse::testing {

// Output of a command (trailing line feeds removed) and whether it ended
// with status 0.
struct CommandResult {
    bool ok = false;
    std::string out;
};

// Runs `argv` (looked up in PATH) as an argument list, never through a
// shell; its standard error is dropped.
inline CommandResult run(const std::vector<std::string>& argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc == 0) {
        char buffer[512];
        for (;;) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    if (rc != 0) return result;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    return result;
}

// The same with the words of `command`, split at spaces.
inline CommandResult run(const std::string& command) {
    std::vector<std::string> argv;
    std::size_t at = 0;
    while (at < command.size()) {
        std::size_t end = command.find(' ', at);
        if (end == std::string::npos) end = command.size();
        if (end > at) argv.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    return run(argv);
}

// Points PULSE_SERVER elsewhere for one scope, and back after it. Only while
// no other thread of the test connects.
class ServerOverride {
public:
    explicit ServerOverride(const std::string& server) {
        const char* saved = std::getenv("PULSE_SERVER");
        had_ = saved != nullptr;
        if (had_) saved_ = saved;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ServerOverride() { restore(); }
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

    void restore() {
        if (restored_) return;
        restored_ = true;
        if (had_) ::setenv("PULSE_SERVER", saved_.c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
    }

private:
    std::string saved_;
    bool had_ = false;
    bool restored_ = false;
};

// An address where no sound server runs: connecting fails at once.
inline constexpr const char* kNoServer = "unix:/nonexistent/lorva-no-server";

// A sound server that never answers: a socket that takes connections into
// its backlog and never speaks. Removed when it goes.
class MuteServer {
public:
    MuteServer() : path_(std::filesystem::temp_directory_path() / ("lorva-mute-" + std::to_string(::getpid()))) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        std::filesystem::remove(path_);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~MuteServer() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;

    bool listening() const { return fd_ >= 0; }
    std::string address() const { return "unix:" + path_.string(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// A command that runs in the background (argument list, output dropped)
// until the object goes, which ends it with SIGTERM and collects it.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// The default output and input that scripts/lib/testenv.sh sets up.
inline constexpr const char* kDefaultSink = "test_out";
inline constexpr const char* kDefaultSource = "test_mic";

inline std::string default_sink() { return run("pactl get-default-sink").out; }
inline std::string default_source() { return run("pactl get-default-source").out; }

// Unloads every module that a test loaded (sinks or sources named
// "lorva_test_…") and did not unload.
inline bool unload_test_modules() {
    auto modules = run("pactl list short modules");
    if (!modules.ok) return false;
    // Sources first: a source over a test sink's monitor goes away with the
    // sink, and unloading it after that would fail.
    std::vector<std::string> sources, sinks;
    std::size_t at = 0;
    while (at < modules.out.size()) {
        std::size_t end = modules.out.find('\n', at);
        if (end == std::string::npos) end = modules.out.size();
        std::string line = modules.out.substr(at, end - at);
        at = end + 1;
        const std::string id = line.substr(0, line.find('\t'));
        if (line.find("source_name=lorva_test_") != std::string::npos) sources.push_back(id);
        else if (line.find("sink_name=lorva_test_") != std::string::npos) sinks.push_back(id);
    }
    bool ok = true;
    for (const auto& id : sources) ok = run("pactl unload-module " + id).ok && ok;
    for (const auto& id : sinks) ok = run("pactl unload-module " + id).ok && ok;
    return ok;
}

// Base of every test against the sound server. A missing sound server fails
// the test, whether PULSE_SERVER is unset (outside the test environment) or
// names a server that does not answer: a dead daemon must never look green. The tests share one server, and one that dies midway
// cannot put back what it changed: so each starts from the environment's
// default sink and source, with no sink of an earlier test left.
class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "needs the test environment's sound server (scripts/with-testenv)";
        ASSERT_TRUE(run("pactl info").ok) << "the sound server at PULSE_SERVER does not answer";
        ASSERT_TRUE(unload_test_modules());
        ASSERT_TRUE(run(std::string("pactl set-default-sink ") + kDefaultSink).ok);
        ASSERT_TRUE(run(std::string("pactl set-default-source ") + kDefaultSource).ok);
        ASSERT_EQ(default_sink(), kDefaultSink);
        ASSERT_EQ(default_source(), kDefaultSource);
    }
    // Whether SetUp let the test go on; derived fixtures check it first.
    bool ready() const { return !HasFailure(); }
};

// A null sink loaded for one test and unloaded (with the default output put
// back) when it goes.
class NullSink {
public:
    struct Options {
        uint32_t rate_hz = 48000;
        uint32_t channels = 2;
        // Kept running by a low-latency reader of its monitor, as the
        // environment's default output is: without one a new reader of the
        // monitor gets no audio for up to 2 s.
        bool pinned = false;
    };

    explicit NullSink(std::string name) : NullSink(std::move(name), Options{}) {}
    NullSink(std::string name, Options options)
        : name_(std::move(name)), options_(options), previous_default_(default_sink()) {
        load();
    }
    ~NullSink() {
        unload();
        if (!previous_default_.empty()) run("pactl set-default-sink " + previous_default_);
    }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    bool loaded() const { return !module_.empty(); }
    const std::string& name() const { return name_; }
    bool make_default() { return run("pactl set-default-sink " + name_).ok; }
    void load() {
        if (loaded()) return;
        auto r = run("pactl load-module module-null-sink sink_name=" + name_ + " rate=" +
                     std::to_string(options_.rate_hz) + " channels=" + std::to_string(options_.channels) +
                     " sink_properties=device.description=" + name_);
        if (!r.ok) return;
        module_ = r.out;
        // The loopback goes with the sink: it ends when its source does. The
        // suspend around it resets the sink's clock so that the pin works
        // from the start.
        if (options_.pinned) {
            run("pactl suspend-sink " + name_ + " 1");
            run("pactl load-module module-loopback source=" + name_ +
                ".monitor sink=test_pin latency_msec=60 source_dont_move=true sink_dont_move=true");
            run("pactl suspend-sink " + name_ + " 0");
        }
    }
    void unload() {
        if (!loaded()) return;
        run("pactl unload-module " + module_);
        module_.clear();
    }

private:
    std::string name_;
    Options options_;
    std::string previous_default_;
    std::string module_;
};

// A microphone loaded for one test: a source named `name` that records what
// is played into the null sink `name`_in. Unloaded (with the default input
// put back) when it goes.
class TestMic {
public:
    explicit TestMic(std::string name) : name_(std::move(name)), previous_default_(default_source()) { load(); }
    ~TestMic() {
        unload();
        if (!previous_default_.empty()) run("pactl set-default-source " + previous_default_);
    }
    TestMic(const TestMic&) = delete;
    TestMic& operator=(const TestMic&) = delete;

    bool loaded() const { return !source_module_.empty(); }
    const std::string& name() const { return name_; }
    bool make_default() { return run("pactl set-default-source " + name_).ok; }
    void load() {
        if (loaded()) return;
        auto sink = run("pactl load-module module-null-sink sink_name=" + name_ +
                        "_in rate=48000 channels=1 sink_properties=device.description=" + name_ + "_in");
        if (!sink.ok) return;
        sink_module_ = sink.out;
        auto source = run("pactl load-module module-remap-source source_name=" + name_ + " master=" + name_ +
                          "_in.monitor source_properties=device.description=" + name_);
        if (source.ok) source_module_ = source.out;
    }
    void unload() {
        if (!source_module_.empty()) run("pactl unload-module " + source_module_);
        if (!sink_module_.empty()) run("pactl unload-module " + sink_module_);
        source_module_.clear();
        sink_module_.clear();
    }

private:
    std::string name_;
    std::string previous_default_;
    std::string sink_module_;
    std::string source_module_;
};

// A stereo 1 kHz tone at -10 dBFS peak, made once per process with sox and
// removed at exit.
inline std::string tone_file(double seconds = 1.0) {
    struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("lorva-tones-" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    auto path = folder.path / ("tone-" + std::to_string(int(seconds * 1000)) + ".wav");
    if (!std::filesystem::exists(path))
        run("sox -n -r 48000 -b 16 -c 2 " + path.string() + " synth " + std::to_string(seconds) +
            " sine 1000 gain -10");
    return path.string();
}

// Plays the tone into `sink` and returns when it has been played.
inline bool play_tone(const std::string& sink, double seconds = 1.0) {
    return run("paplay -d " + sink + " " + tone_file(seconds)).ok;
}

inline double dbfs(float peak) { return peak > 0 ? 20.0 * std::log10(peak) : -120.0; }

}  // namespace lorva::pulse::testing
