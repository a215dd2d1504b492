// The instruction sets whisper.cpp's CPU code is built for (see
// whisper/CMakeLists.txt), and whether this processor has them: on one
// without, the first recognition would die of an illegal instruction.
#pragma once

#include <filesystem>
#include <string>

#include "lorva/core/local_stt.hpp"
#include "lorva/error.hpp"

namespace lorva::local_stt {

struct CpuFeatures {
    bool sse42 = false;
    bool avx = false;
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;
};

// What this processor and the operating system offer (AVX needs both).
CpuFeatures host_cpu_features();

// The names of the build's instruction sets that `cpu` lacks, joined with
// ", " ("AVX2, FMA"); empty when it has them all.
std::string missing_cpu_features(const CpuFeatures& cpu);

// LocalStt::load on a processor with `cpu`: refuses with "load whisper model
// <path>: this processor lacks <missing>, which on-device recognition needs"
// before whisper.cpp runs, else loads the model.
Result<LocalStt> load_on(const std::filesystem::path& model, const CpuFeatures& cpu);

}  // namespace lorva::local_stt
