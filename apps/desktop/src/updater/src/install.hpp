// The download of a bundle and the replacement of the installed program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/net/http.hpp"
#include "lorva/updater/updater.hpp"

namespace lorva::updater {

// Ok when the user may replace `program`: it is a regular file and both it
// and its folder are writable. Otherwise "this installation is managed by
// the system: …".
Status may_replace(const std::filesystem::path& program);

// The bundle's bytes, at most `settings.max_bundle_bytes`, reporting each
// received piece. Fails with "update download: …".
Result<std::string> download(const net::Client& http, const std::string& url, const Settings& settings,
                             const OnChunk& on_chunk);

// Writes `bytes` to a new file beside `program`, flushed to disk with the
// program's mode bits, and renames it over `program`. On failure the new
// file is removed and `program` is untouched.
Status replace_program(const std::filesystem::path& program, std::string_view bytes);

}  // namespace lorva::updater
