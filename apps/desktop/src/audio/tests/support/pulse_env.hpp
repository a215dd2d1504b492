// Helpers for tests that talk to the test environment's PulseAudio daemon:
// run pactl, play tones, and put back what a test changed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lorva::testing {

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

inline bool have_sound_server() { return std::getenv("PULSE_SERVER") && run("pactl info").ok; }

inline std::string default_sink() { return run("pactl get-default-sink").out; }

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

}  // namespace lorva::testing
