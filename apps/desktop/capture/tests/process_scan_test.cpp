// The running applications as call detection sees them, against real child
// processes: a name taken by an exec shows, and a process that ended does
// not, also when the scan no longer reads every process every time.
#include "process_scan.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lorva::capture {
namespace {

using namespace std::chrono_literals;

bool lists(std::string_view joined, const std::string& id) {
    std::istringstream lines{std::string(joined)};
    for (std::string line; std::getline(lines, line);)
        if (line == id) return true;
    return false;
}

std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

// Named `name` and through its exec: an exec shows its new name a moment
// before its command line, and until then no reading counts it.
bool runs_as(pid_t pid, const std::string& name) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    return comm_of(pid) == name && cmdline.get() != std::char_traits<char>::eof();
}

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

template <class Done>
bool wait_for(Done done) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A child named `first` (a script of that name, so its process name is the
// name) that waits for a line on its standard input and then execs into a
// program named `second`, or ends when the line is "end".
class Child {
public:
    Child(const std::string& first, const std::string& second) {
        std::string pattern = (std::filesystem::temp_directory_path() / "lorva-scan-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        std::filesystem::create_symlink("/bin/sleep", dir_ / second);
        const auto script = dir_ / first;
        std::ofstream(script) << "#!/bin/sh\nread line\n[ \"$line\" = end ] && exit 0\nexec \"" << (dir_ / second).string()
                              << "\" 600\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        const std::string path = script.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        write_end_ = in[1];
    }
    ~Child() {
        if (write_end_ >= 0) ::close(write_end_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool say(const std::string& line) { return ::write(write_end_, (line + "\n").data(), line.size() + 1) > 0; }
    void reap() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = 0;
    int write_end_ = -1;
};

TEST(ProcessScan, ListsWhatTheOldFullReadingListed) {
    ProcessScan scan;
    const std::string self = comm_of(::getpid());
    for (int i = 0; i < 3; ++i) {
        auto joined = scan.scan();
        ASSERT_FALSE(joined.empty());
        EXPECT_NE(joined.back(), '\n');
        EXPECT_TRUE(lists(joined, self)) << joined;
        EXPECT_FALSE(lists(joined, "kthreadd")) << "kernel threads are no applications";
    }
}

// A process caught between its fork and its exec shows under its new name at
// the next scan; one that execs long after it started, within a sweep.
TEST(ProcessScan, ShowsTheNameAProcessExecsInto) {
    for (bool settled_first : {false, true}) {
        ProcessScan scan;
        Child child("lorva-sc-first", "lorva-sc-second");
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(wait_for([&] { return runs_as(child.pid(), "lorva-sc-first"); }));
        ASSERT_TRUE(lists(scan.scan(), "lorva-sc-first"));
        if (settled_first) {
            ASSERT_TRUE(lists(scan.scan(), "lorva-sc-first"));
        }

        ASSERT_TRUE(child.say("go"));
        ASSERT_TRUE(wait_for([&] { return runs_as(child.pid(), "lorva-sc-second"); }));
        const unsigned allowed = settled_first ? ProcessScan::kSweepScans : 1;
        unsigned scans = 0;
        bool shown = false;
        while (!shown && scans < allowed) {
            auto joined = scan.scan();
            ++scans;
            shown = lists(joined, "lorva-sc-second");
            if (shown) {
                EXPECT_FALSE(lists(joined, "lorva-sc-first"));
            }
        }
        EXPECT_TRUE(shown) << "settled first: " << settled_first << ", scans: " << scans;
    }
}

// A zombie runs no more; a reaped process is gone from the listing at once.
TEST(ProcessScan, LeavesOutAProcessThatEnded) {
    ProcessScan scan;
    Child child("lorva-sc-ending", "lorva-sc-unused");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(wait_for([&] { return runs_as(child.pid(), "lorva-sc-ending"); }));
    ASSERT_TRUE(lists(scan.scan(), "lorva-sc-ending"));
    ASSERT_TRUE(lists(scan.scan(), "lorva-sc-ending"));

    ASSERT_TRUE(child.say("end"));
    ASSERT_TRUE(wait_for([&] { return state_of(child.pid()) == 'Z'; }));
    unsigned scans = 0;
    while (scans < ProcessScan::kSweepScans && lists(scan.scan(), "lorva-sc-ending")) ++scans;
    EXPECT_LT(scans, ProcessScan::kSweepScans) << "a zombie is left out within a sweep";

    Child again("lorva-sc-ending", "lorva-sc-unused");
    ASSERT_TRUE(wait_for([&] { return runs_as(again.pid(), "lorva-sc-ending"); }));
    ASSERT_TRUE(lists(scan.scan(), "lorva-sc-ending"));
    ASSERT_TRUE(again.say("end"));
    ASSERT_TRUE(wait_for([&] { return state_of(again.pid()) == 'Z'; }));
    again.reap();
    EXPECT_FALSE(lists(scan.scan(), "lorva-sc-ending"));
}

}  // namespace
}  // namespace lorva::capture
