// The on-device speech models: the catalogue of the two supported whisper.cpp
// files, the path each one has in the data folder, and the test that a file
// is complete. Downloading them: lorva/models/download.hpp.
//
// Everything here is free of shared state and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lorva/models/build_settings.hpp"

namespace lorva::models {

struct Model {
    std::string_view id;
    std::string_view name;
    std::string_view file;
    std::uintmax_t size_bytes;
    // SHA-256 of the published file, 64 lower-case hexadecimal digits: the
    // check a finished download must pass before it is put in place.
    std::string_view sha256;
};

// Release configuration (build settings): the published ggml files of the
// whisper.cpp model repository.
inline constexpr std::string_view kSmallQ51Sha256 = build::kSmallSha256;
inline constexpr std::string_view kLargeV3TurboQ50Sha256 = build::kLargeSha256;

// In order of preference: the small model first.
inline constexpr std::array<Model, 2> kCatalogue{{
    {"small-q5_1", "Whisper small (q5_1)", "ggml-small-q5_1.bin", 190'085'487, kSmallQ51Sha256},
    {"large-v3-turbo-q5_0", "Whisper large-v3-turbo (q5_0)", "ggml-large-v3-turbo-q5_0.bin", 574'041'195,
     kLargeV3TurboQ50Sha256},
}};

// The catalogue entry with this id (exact, case-sensitive), or null.
const Model* find(std::string_view id);

// `data_dir` / "models" / the model's file name; "." stands in for the data
// folder when it is not known.
std::filesystem::path path_for(const std::optional<std::filesystem::path>& data_dir, const Model& model);

// Whether `path` is a file of exactly `size_bytes` bytes (symbolic links
// followed). A missing file, a folder, a shorter or longer file, or one whose
// size cannot be read is absent.
bool is_present(const std::filesystem::path& path, std::uintmax_t size_bytes);

// The digest as 64 lower-case hexadecimal digits, two per byte in byte order.
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace lorva::models
