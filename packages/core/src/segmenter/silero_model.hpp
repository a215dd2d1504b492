// The Silero v5 voice-activity model, built into the program's read-only data.
#pragma once

#include <cstddef>
#include <span>

namespace lorva::engine {

inline constexpr std::size_t kSileroModelBytes = 2327524;

// The model file's bytes; empty when the build did not find the model.
std::span<const std::byte> silero_model();

}  // namespace lorva::engine
