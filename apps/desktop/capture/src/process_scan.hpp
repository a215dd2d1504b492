// The running applications from /proc: the Flatpak application id of each
// sandboxed process, else its process name, in pid order and each once.
//
// Call detection asks every 3 s, and opening three files of every process
// on every tick was most of what the program cost at rest. So a scan lists
// /proc and reads only what may have changed. A process is known by its pid
// together with the inode number of its /proc directory, which the listing
// hands out for free and which a later process under a reused pid never
// shares. A new process is read from its "stat" (its name, its state and
// whether it is a kernel thread) and listed under its name; at the next scan
// its "stat" is read again, which sees the exec that usually follows a fork,
// and, when it kept its name, its "cgroup", which names a Flatpak
// application: the many processes that live less than a scan (a build, a
// shell pipeline) cost one small read each. After that a process's "stat"
// is read once in kSweepScans scans, so that a later exec, rename or exit
// into a zombie shows within that many scans; a kernel thread is never read
// again.
//
// So a sandboxed application is named by its process name at the first scan
// that sees it and by its Flatpak id from the next. A process moved into an
// application's cgroup after that keeps the id it had until its name
// changes; Flatpak moves its launcher before the launcher execs, so the
// sandboxed application is still named by its id.
//
// Threads: one owner at a time; not locked inside.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace lorva::capture {

class ProcessScan {
public:
    static constexpr unsigned kSweepScans = 10;

    ProcessScan();
    ~ProcessScan();
    ProcessScan(const ProcessScan&) = delete;
    ProcessScan& operator=(const ProcessScan&) = delete;

    // The identifiers joined with "\n", without a trailing one; empty when
    // /proc cannot be read. Valid until the next scan. Steady scans reuse
    // their buffers: only a new process's entry may allocate.
    std::string_view scan();

private:
    struct Process {
        pid_t pid = 0;
        ino_t inode = 0;
        bool kernel = false;   // never listed, never read again
        bool settled = false;  // the same name on two reads in a row; cgroup read
        std::string name;      // as "stat" shows it, up to a line feed
        std::string id;        // the Flatpak id, else the name
    };

    // Up to `limit` bytes of /proc/<pid>/<file> into `into`; false when it
    // cannot be read (the process ended).
    bool read_file(pid_t pid, const char* file, char* into, std::size_t limit, std::size_t& length);
    // The whole of /proc/<pid>/cgroup into text_.
    bool read_cgroup(pid_t pid);

    DIR* dir_ = nullptr;  // /proc, rewound for every scan
    unsigned scans_ = 0;
    std::vector<Process> known_;
    std::vector<Process> next_;
    std::vector<std::string_view> seen_;  // ids taken so far, sorted
    std::string text_;                    // file contents, reused
    std::string joined_;
};

}  // namespace lorva::capture
