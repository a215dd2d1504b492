#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lorva::local_stt {

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A model's name: its file name without directory and extension, invalid
// bytes replaced; empty when the path has no file name.
std::string model_name(const std::filesystem::path& model);

}  // namespace lorva::local_stt
