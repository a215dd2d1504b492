#pragma once

#include <string_view>
#include <vector>

#include "lorva/error.hpp"

namespace lorva::testing {

// The words spoken by espeak-ng, as 16 kHz mono float samples (via sox).
// Only for fixed texts: the words go into a shell command.
Result<std::vector<float>> spoken_16k(std::string_view words);

}  // namespace lorva::testing
