#include "speech_sample.hpp"

#include <cstdio>
#include <string>

namespace lorva::testing {

Result<std::vector<float>> spoken_16k(std::string_view words) {
    if (words.find_first_of("'\\") != std::string_view::npos) return fail("words must not hold quotes");
    const std::string command = "espeak-ng --stdout '" + std::string(words) +
                                "' | sox -t wav - -t raw -r 16000 -c 1 -e floating-point -b 32 -L -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return fail("cannot run espeak-ng");
    std::vector<float> samples;
    float buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, sizeof(float), std::size(buffer), pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + count);
    const int status = pclose(pipe);
    if (status != 0 || samples.empty()) return fail("espeak-ng or sox failed (status " + std::to_string(status) + ")");
    return samples;
}

}  // namespace lorva::testing
