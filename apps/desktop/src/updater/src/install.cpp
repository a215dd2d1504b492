/*
 * Fetches a bundle into memory and swaps it in for the program on disk. The permission check comes
 * first, the download then collects bytes under a size cap, and the replacement goes through a
 * temporary file and a rename. Nothing here checks a signature, so the caller must do that between
 * download and replacement.
 */
#include "install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lorva::updater {
namespace {

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Status may_replace(const std::filesystem::path& program) {
    struct stat st {};
    const auto folder = program.parent_path();
    // The folder must be writable too, because the replacement creates and renames a file in it.
    if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(program.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0)
        return fail("this installation is managed by the system: update Lorva with the system's package manager");
    return {};
}

Result<std::string> download(const net::Client& http, const std::string& url, const Settings& settings,
                             const OnChunk& on_chunk) {
    std::string bundle;
    std::optional<std::uint64_t> total;
    auto got = http.get_stream(
        {.url = url, .stall_timeout = settings.stall_limit},
        {.on_head =
             [&](const net::StreamHead& head) -> Status {
                 if (head.status != 200) return fail("status " + std::to_string(head.status));
                 total = head.content_length;
                 // The announced length is only checked: memory grows with
                 // the bytes that really arrive.
                 if (total && *total > settings.max_bundle_bytes) return fail("the bundle is too large");
                 return {};
             },
         .on_piece =
             [&](std::string_view piece) -> Status {
                 // Subtracting avoids an overflowing sum, and cannot wrap because this check keeps
                 // the bundle within the cap. With a cap of 100 and 90 bytes held, a piece of 11
                 // is refused.
                 if (piece.size() > settings.max_bundle_bytes - bundle.size()) return fail("the bundle is too large");
                 bundle.append(piece);
                 if (on_chunk) on_chunk(piece.size(), total);
                 return {};
             }});
    if (!got) return fail("update download: " + got.error().text);
    if (total && bundle.size() != *total) return fail("update download: the bundle ended early");
    return bundle;
}

Status replace_program(const std::filesystem::path& program, std::string_view bytes) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return fail(system_error("update install: " + program.string()));
    // rename cannot cross filesystems, hence the same folder. mkstemp writes the real name over
    // the X's in temp.
    std::string temp = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(system_error("update install: temporary file"));
    auto abandon = [&](std::string_view what) {
        std::string error = system_error(what);
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    for (std::size_t at = 0; at < bytes.size();) {
        // write may take fewer bytes than asked, so the loop resumes at the first unwritten one.
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("update install: write");
        at += static_cast<std::size_t>(n);
    }
    // mkstemp gives access to the owner only and no execute bit.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon("update install: mode");
    // Flushed before the rename, or a crash could leave the program's name on incomplete contents.
    if (::fsync(fd) != 0) return abandon("update install: flush");
    // Not handled by abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        fd = -1;
        std::string error = system_error("update install: close");
        ::unlink(temp.c_str());
        return fail(std::move(error));
    }
    if (::rename(temp.c_str(), program.c_str()) != 0) {
        std::string error = system_error("update install: rename");
        ::unlink(temp.c_str());
        return fail(std::move(error));
    }
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace lorva::updater
