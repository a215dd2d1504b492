// Reads test recordings: 16 kHz mono 16-bit PCM WAV files.
#pragma once

#include <string>
#include <vector>

#include "lorva/error.hpp"

namespace lorva::test_support {

Result<std::vector<float>> read_wav_16k_mono(const std::string& path);

}  // namespace lorva::test_support
