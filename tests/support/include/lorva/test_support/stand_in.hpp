// Stand-ins for the desktop programs the application starts (xdg-open,
// gnome-control-center, pavucontrol): small shell scripts in a folder of
// their own put on PATH for the life of the object. Each writes the
// arguments it was given, one a line, to a file the test reads, then either
// exits with a status or keeps running until the object goes (then it is
// killed).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "lorva/test_support/env.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::test_support {

class StandIns {
public:
    // Only: PATH is the stand-ins' folder alone, so a program not added is
    // missing. First: the folder goes before the PATH the test had.
    enum class OnPath { Only, First };

    explicit StandIns(OnPath on_path = OnPath::Only)
        : path_("PATH", on_path == OnPath::Only ? dir_.path().string()
                                                : dir_.path().string() + ":" + inherited_path()) {}
    ~StandIns() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
            if (entry.path().extension() != ".pid") continue;
            int pid = 0;
            if (std::ifstream(entry.path()) >> pid && pid > 0) ::kill(pid, SIGKILL);
        }
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // `name` notes its arguments and exits with `status` at once.
    void exits(const std::string& name, int status) { write(name, "", "exit " + std::to_string(status)); }
    // `name` notes its arguments and keeps running.
    void keeps_running(const std::string& name) {
        // Its pid first, so that it is killed however early the test ends.
        write(name, "echo $$ > '" + (dir_.path() / (name + ".pid")).string() + "'", "exec /bin/sleep 600");
    }

    // The arguments `name` was started with, one a line, once it has noted
    // them; nothing when it does not within 10 s.
    std::optional<std::string> args_of(const std::string& name) const {
        const auto file = args_file(name);
        for (int i = 0; i < 400; ++i) {
            if (std::filesystem::exists(file)) {
                std::ifstream in(file);
                return std::string((std::istreambuf_iterator<char>(in)), {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }
    // Whether `name` has been started so far (looked at once, no waiting).
    bool started(const std::string& name) const { return std::filesystem::exists(args_file(name)); }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    static std::string inherited_path() {
        const char* path = std::getenv("PATH");
        return path ? path : "";
    }
    std::filesystem::path args_file(const std::string& name) const { return dir_.path() / (name + ".args"); }
    void write(const std::string& name, const std::string& first, const std::string& then) {
        const auto script = dir_.path() / name;
        const auto tmp = dir_.path() / (name + ".tmp");
        // Written aside and renamed, so that a reader never sees half the list.
        std::ofstream(script) << "#!/bin/sh\n" << first << "\nprintf '%s\\n' \"$@\" > '" << tmp.string() << "'\n/bin/mv '"
                              << tmp.string() << "' '" << args_file(name).string() << "'\n"
                              << then << "\n";
        ::chmod(script.c_str(), 0755);
    }

    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace lorva::test_support
