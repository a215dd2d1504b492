/*
 * Lists the applications running now by walking /proc, and remembers each process between scans so
 * that a repeated scan opens few files. scan() merges the listing with `known_`, the previous
 * result in pid order, and builds the new one in `next_`. A process starts out under its own name;
 * if a later scan finds it unchanged, its cgroup is read once for a Flatpak id and it counts as
 * settled. Settled processes are reread only on their turn in a rotating sweep. The ids are then
 * joined without duplicates. The scan works in member buffers, so calls must not overlap.
 */
#include "process_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace lorva::capture {
namespace {

// The kernel's PF_KTHREAD in the flags field of "stat".
constexpr unsigned long kKernelThread = 0x00200000;

// The whole name must be a number: "123" gives 123, while "12a", "self" and an empty name give 0,
// which scan() skips.
pid_t pid_of(const char* name) {
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [at, ec] = std::from_chars(name, end, pid);
    return ec == std::errc() && at == end && at != name ? pid : 0;
}

// `name` is a view into the parsed line and must not outlive it.
struct Stat {
    std::string_view name;  // up to a line feed, as the old "comm" reading took it
    char state = '?';
    unsigned long flags = 0;
};

// "pid (name) S ppid pgrp session tty_nr tpgid flags …"; the name may hold
// spaces and parentheses, so it ends at the last ')'.
std::optional<Stat> parse_stat(std::string_view line) {
    // In "42 (a) b) S 1 …" the first '(' is at 3 and the last ')' at 8, so the name is "a) b" and
    // the fields start after it.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Stat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    stat.name = stat.name.substr(0, stat.name.find('\n'));
    std::string_view rest = line.substr(close + 1);
    auto next_field = [&rest]() -> std::string_view {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return {};
        rest.remove_prefix(start);
        // find() gives npos for the last field; the minimum turns that into the rest of the text.
        const auto end = std::min(rest.find(' '), rest.size());
        auto field = rest.substr(0, end);
        rest.remove_prefix(end);
        return field;
    };
    auto state = next_field();
    if (state.size() != 1) return std::nullopt;
    stat.state = state[0];
    // Skips ppid, pgrp, session, tty_nr and tpgid, which stand between the state and the flags.
    for (int skipped = 0; skipped < 5; ++skipped) next_field();
    auto flags = next_field();
    // A line cut short leaves an empty field, which fails to parse and rejects the line.
    if (std::from_chars(flags.data(), flags.data() + flags.size(), stat.flags).ec != std::errc()) return std::nullopt;
    return stat;
}

// "…/app-flatpak-com.slack.Slack-12345.scope" holds the sandboxed app's id.
std::optional<std::string_view> flatpak_id(std::string_view cgroup) {
    constexpr std::string_view marker = "app-flatpak-";
    while (!cgroup.empty()) {
        auto end = std::min(cgroup.find('\n'), cgroup.size());
        auto line = cgroup.substr(0, end);
        // The last line may lack a line feed; removing end + 1 characters would then run past the
        // end.
        cgroup.remove_prefix(std::min(end + 1, cgroup.size()));
        auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        auto id = line.substr(at + marker.size());
        // The last dash, because an id may itself contain dashes. "org.example.App-123.scope" has
        // it at 15, which leaves "org.example.App".
        auto dash = id.rfind('-');
        if (dash == std::string_view::npos || dash == 0) continue;
        return id.substr(0, dash);
    }
    return std::nullopt;
}

}  // namespace

// Opened once and rewound for each scan. If it fails, scan() returns an empty text.
ProcessScan::ProcessScan() : dir_(::opendir("/proc")) {}

ProcessScan::~ProcessScan() {
    if (dir_) ::closedir(dir_);
}

// Opens relative to the /proc handle. False means the file could not be opened or read, as when
// the process has ended. A `length` equal to `limit` means there may be more.
bool ProcessScan::read_file(pid_t pid, const char* file, char* into, std::size_t limit, std::size_t& length) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/%s", static_cast<int>(pid), file);
    const int fd = ::openat(::dirfd(dir_), path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    length = 0;
    bool ok = true;
    while (length < limit) {
        const ssize_t n = ::read(fd, into + length, limit - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

bool ProcessScan::read_cgroup(pid_t pid) {
    // Deep cgroup paths on many hierarchies can run long; grow until it fits.
    if (text_.size() < 4096) text_.resize(4096);
    for (;;) {
        std::size_t length = 0;
        if (!read_file(pid, "cgroup", text_.data(), text_.size(), length)) return false;
        // A buffer that was not filled proves the file was read to its end. A full one is doubled,
        // 4096 to 8192 and so on, up to 1 MiB, where a cut text is accepted.
        if (length < text_.size() || text_.size() >= (1u << 20)) {
            text_.resize(length);
            return true;
        }
        text_.resize(text_.size() * 2);
    }
}

std::string_view ProcessScan::scan() {
    joined_.clear();
    if (!dir_) return joined_;
    ::rewinddir(dir_);
    next_.clear();
    std::size_t k = 0;  // walks known_, which is in pid order as the listing is
    pid_t last = 0;
    while (const dirent* entry = ::readdir(dir_)) {
        const pid_t pid = pid_of(entry->d_name);
        if (pid <= 0) continue;
        // The walk through `known_` only moves forward; a pid lower than the last one restarts it.
        if (pid < last) k = 0;
        last = pid;
        while (k < known_.size() && known_[k].pid < pid) ++k;
        // The inode must match as well as the pid: a reused pid belongs to another process and
        // must not inherit its name or id.
        Process* known = k < known_.size() && known_[k].pid == pid && known_[k].inode == entry->d_ino ? &known_[k]
                                                                                                    : nullptr;
        // Spreads the rereads: a pid's turn comes once in kSweepScans scans. With a value of 10,
        // pid 123 would be read when `scans_` is 3, 13, 23. This is how a settled process that
        // changed its name is noticed.
        const bool swept = static_cast<unsigned>(pid) % kSweepScans == scans_ % kSweepScans;
        if (known && (known->kernel || (known->settled && !swept))) {
            next_.push_back(std::move(*known));
            continue;
        }

        char line[1024];
        std::size_t length = 0;
        // Processes may end between the listing and the read; they are left out.
        if (!read_file(pid, "stat", line, sizeof line, length)) continue;
        auto stat = parse_stat({line, length});
        if (!stat) continue;
        if (stat->flags & kKernelThread) {
            // Remembered without a name, so later scans skip its files and the join below passes
            // over it.
            Process kernel;
            kernel.pid = pid;
            kernel.inode = entry->d_ino;
            kernel.kernel = true;
            next_.push_back(std::move(kernel));
            continue;
        }
        // A zombie runs no more.
        if (stat->state == 'Z' || stat->state == 'X') continue;

        if (known && known->name == stat->name) {
            // Lived through a scan under the same name: worth its cgroup.
            if (!known->settled) {
                auto id = read_cgroup(pid) ? flatpak_id(text_) : std::nullopt;
                if (id) known->id = *id;
                // Set even when no id was found, so the cgroup is not read again and the process
                // name stays the id.
                known->settled = true;
            }
            next_.push_back(std::move(*known));
            continue;
        }
        // New, or running under another name since the last scan: it starts unsettled, and an
        // earlier Flatpak id is dropped.
        Process process;
        process.pid = pid;
        process.inode = entry->d_ino;
        process.name = stat->name;
        process.id = process.name;
        next_.push_back(std::move(process));
    }
    // The next scan's walk depends on pid order; the check avoids a sort when the listing was
    // already ordered.
    if (!std::ranges::is_sorted(next_, {}, &Process::pid)) std::ranges::sort(next_, {}, &Process::pid);
    std::swap(known_, next_);
    ++scans_;

    seen_.clear();
    for (const auto& process : known_) {
        if (process.kernel || process.id.empty()) continue;
        // `seen_` is kept sorted for the binary search, while `joined_` keeps process order: ids
        // b, a, b give "b\na".
        auto at = std::ranges::lower_bound(seen_, std::string_view(process.id));
        if (at != seen_.end() && *at == process.id) continue;
        seen_.insert(at, process.id);
        if (!joined_.empty()) joined_ += '\n';
        joined_ += process.id;
    }
    // The view is valid until the next scan() clears the buffer.
    return joined_;
}

}  // namespace lorva::capture
