#include "lorva/logfile/logfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lorva/private_dirs.hpp"

namespace lorva::logfile {
namespace {

std::string system_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// A record logged while this thread is writing one (say, by a crash handler)
// is dropped instead of waiting for the lock it holds.
thread_local bool t_writing = false;

}  // namespace

std::optional<std::filesystem::path> default_dir(const Config& config) {
    if (const auto& state = config.xdg_state_home; state && state->starts_with('/'))
        return std::filesystem::path(*state) / "lorva";
    if (const auto& home = config.home; home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "state" / "lorva";
    return std::nullopt;
}

std::filesystem::path log_path(const std::filesystem::path& dir) { return dir / "lorva.log"; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> open(const std::filesystem::path& dir) {
    // The log tells what the user did and with whom: only they may list it.
    if (auto made = create_private_dirs(dir); !made) return fail("cannot create the log folder: " + made.error());
    auto current = log_path(dir);
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove)
        ::rename(current.c_str(), (dir / "lorva.log.1").c_str());  // on failure the file keeps growing
    int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_error("cannot open the log file", errno));
    ::fchmod(fd, 0600);  // an older file may have been created with wider rights
    return File(fd);
}

std::string format_line(const log::Record& record, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(when.time_since_epoch());
    auto secs = floor<seconds>(us);
    std::time_t t = secs.count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>((us - secs).count()));
    char level[8];
    std::snprintf(level, sizeof level, "%-5s", std::string(log::level_name(record.level)).c_str());
    std::string line = std::string(stamp) + " " + level + " " + log::render(record);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';  // one record, one line
    return line + "\n";
}

struct Attachment::Writer {
    explicit Writer(File f) : file(std::move(f)) {}
    std::mutex mutex;
    File file;

    void write(const log::Record& record) {
        if (t_writing) return;
        std::string line = format_line(record, std::chrono::system_clock::now());
        t_writing = true;
        {
            std::lock_guard lock(mutex);
            std::size_t done = 0;
            while (done < line.size()) {
                ssize_t n = ::write(file.fd(), line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        t_writing = false;
    }
};

Attachment::~Attachment() {
    if (writer_) log::remove_observer(id_);
}

Result<Attachment> attach(const std::filesystem::path& dir) {
    auto file = open(dir);
    if (!file) return fail(file.error());
    auto writer = std::make_shared<Attachment::Writer>(std::move(*file));
    auto id = log::add_observer([writer](const log::Record& record) { writer->write(record); });
    return Attachment(std::move(writer), id);
}

}  // namespace lorva::logfile
