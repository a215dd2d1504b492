// Reads the test fixtures: 16 kHz mono 16-bit PCM WAV files.
#pragma once

#include <string>
#include <vector>

#include "lorva/error.hpp"

namespace lorva::engine::testing {

Result<std::vector<float>> read_wav_16k_mono(const std::string& path);

}  // namespace lorva::engine::testing
