// The log file: "lorva.log" in ${XDG_STATE_HOME:-~/.local/state}/lorva,
// mode 0600, with one previous generation "lorva.log.1". Rotation happens
// only when the file is opened (at start), when it is larger than
// 5,242,880 bytes.
#pragma once

#include "lorva/config.hpp"
#include "lorva/error.hpp"
#include "lorva/log.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lorva::logfile {

inline constexpr std::uintmax_t kRotateAbove = 5'242'880;

// The log folder, or nothing when neither XDG_STATE_HOME (absolute) nor HOME
// (not empty) is set in `config`.
std::optional<std::filesystem::path> default_dir(const Config& config);

// "lorva.log" in `dir`.
std::filesystem::path log_path(const std::filesystem::path& dir);

// An open file descriptor, closed on destruction.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    ~File();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Creates `dir` with its missing parents (mode 0700; existing folders keep
// theirs), rotates "lorva.log" when it is too large (a failed rename is
// ignored) and opens it for appending (created with mode 0600; an existing
// file is set to 0600).
Result<File> open(const std::filesystem::path& dir);

// One record as a line of the file: UTC time, level, target, message and
// fields, no colour codes.
std::string format_line(const log::Record& record, std::chrono::system_clock::time_point when);

// Sends every log record to the file while alive. Writes from different
// threads never interleave within a line.
class Attachment {
public:
    Attachment(Attachment&&) noexcept = default;
    Attachment& operator=(Attachment&&) noexcept = default;
    ~Attachment();

private:
    friend Result<Attachment> attach(const std::filesystem::path& dir);
    struct Writer;
    explicit Attachment(std::shared_ptr<Writer> writer, log::ObserverId id) : writer_(std::move(writer)), id_(id) {}
    std::shared_ptr<Writer> writer_;
    log::ObserverId id_ = 0;
};

// Opens the log file in `dir` and hooks it into logging. On failure the
// application goes on with standard output only.
Result<Attachment> attach(const std::filesystem::path& dir);

}  // namespace lorva::logfile
