// Helpers for tests that talk to the test environment's PulseAudio daemon:
// a fixture that starts every test from the environment's defaults, pactl,
// tones, and putting back what a test changed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lorva::pulse::testing {

// Output of a shell command (trailing line feeds removed), or nullopt-like
// empty text with ok=false when it failed.
struct CommandResult {
    bool ok = false;
    std::string out;
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    return result;
}

// The default output and input that scripts/lib/testenv.sh sets up.
inline constexpr const char* kDefaultSink = "test_out";
inline constexpr const char* kDefaultSource = "test_mic";

inline std::string default_sink() { return run("pactl get-default-sink").out; }
inline std::string default_source() { return run("pactl get-default-source").out; }

// Unloads every module that a test loaded (sinks named "lorva_test_…") and
// did not unload.
inline bool unload_test_modules() {
    auto modules = run("pactl list short modules");
    if (!modules.ok) return false;
    bool ok = true;
    std::size_t at = 0;
    while (at < modules.out.size()) {
        std::size_t end = modules.out.find('\n', at);
        if (end == std::string::npos) end = modules.out.size();
        std::string line = modules.out.substr(at, end - at);
        at = end + 1;
        if (line.find("sink_name=lorva_test_") == std::string::npos) continue;
        ok = run("pactl unload-module " + line.substr(0, line.find('\t'))).ok && ok;
    }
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
    explicit NullSink(std::string name) : name_(std::move(name)), previous_default_(default_sink()) {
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
        auto r = run("pactl load-module module-null-sink sink_name=" + name_ +
                     " rate=48000 channels=2 sink_properties=device.description=" + name_);
        if (r.ok) module_ = r.out;
    }
    void unload() {
        if (!loaded()) return;
        run("pactl unload-module " + module_);
        module_.clear();
    }

private:
    std::string name_;
    std::string previous_default_;
    std::string module_;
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
