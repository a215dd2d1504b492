// The two files the diagnostics read: the log's tail and the system's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "lorva/support/diagnostics.hpp"
#include "lorva/support/redact.hpp"
#include "lorva/utf8.hpp"

namespace lorva::support {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Everything from the read window's start to the end; the flag tells whether
// the window starts inside the file. Nothing when the file cannot be read.
std::optional<std::pair<std::string, bool>> read_window(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    bool inside = false;
    struct stat st {};
    // The logger may be appending meanwhile: the size is taken once, from the
    // open file, and whatever arrives after it is read too.
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogWindowBytes) {
        if (::lseek(fd.get(), static_cast<off_t>(st.st_size - static_cast<off_t>(kLogWindowBytes)), SEEK_SET) < 0)
            return std::nullopt;
        inside = true;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return std::pair{std::move(bytes), inside};
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The value of a shell-style assignment as os-release writes it: quotes
// removed, and within double quotes a backslash keeping the next character.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> log_tail(const std::filesystem::path& path, std::string_view home) {
    auto window = read_window(path);
    if (!window) return {};
    auto lines = split_lines(utf8::lossy(window->first));
    // The window's first line is usually cut in the middle.
    if (window->second && !lines.empty()) lines.erase(lines.begin());
    if (lines.size() > kLogLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLogLines));
    for (auto& line : lines) line = truncate_line(mask_home(redact(line), home), kLogLineChars);
    return lines;
}

std::string system_text(const std::filesystem::path& os_release) {
    std::ifstream in(os_release);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        auto name = std::string(utf8::trim(utf8::lossy(unquote(utf8::trim(line.substr(12))))));
        if (!name.empty() && name.size() <= 31) return name;
        break;
    }
    return "Linux (version unknown)";
}

}  // namespace lorva::support
