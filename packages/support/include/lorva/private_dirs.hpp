// Folders that only their owner may enter, for what the application keeps
// about the user: the meeting history, the log. Header-only, so that modules
// use it without another library.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lorva/error.hpp"

namespace lorva {

// Creates `dir` and its missing ancestors with mode 0700, which a umask that
// spares the owner (022, 077) leaves as it is. Folders that exist keep their
// mode. The error is the system's text.
inline Status create_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto made = create_private_dirs(dir.parent_path()); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (std::filesystem::is_directory(dir, ec)) return {};
        return fail(std::strerror(ENOTDIR));
    }
    return fail(std::strerror(errno));
}

}  // namespace lorva
