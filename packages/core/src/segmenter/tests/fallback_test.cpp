// Silero made unavailable. Each case runs in a child process: the runtime is
// set up once per process, and a failure is remembered.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lorva/core/segmenter.hpp"
#include "lorva/core/vad.hpp"
#include "lorva/log.hpp"

namespace lorva::engine {
namespace {

// Empty when default_vad fell back as it should, else what went wrong.
std::string fallback_with_library(const char* library, const std::string& error_start) {
    log::Capture cap;
    std::string why;
    for (int channel = 0; channel < 2; ++channel) {  // once per channel pipeline
        auto vad = default_vad(library);
        auto* energy = dynamic_cast<EnergyVad*>(vad.get());
        if (energy == nullptr || vad->name() != "energy") why += "not the energy detector; ";
        else if (energy->threshold() != 0.01f) why += "threshold " + std::to_string(energy->threshold()) + "; ";
    }
    auto warnings = cap.find("silero unavailable, falling back to energy VAD", "engine::vad");
    if (warnings.size() != 2) return why + std::to_string(warnings.size()) + " warnings";
    for (const auto& w : warnings) {
        if (w.level != log::Level::Warn) why += "not a warning; ";
        const std::string error = w.field("error").value_or("<none>");
        if (error.rfind(error_start, 0) != 0) why += "error field: " + error + "; ";
    }
    return why;
}

void expect_in_child(const char* library, const std::string& error_start) {
    EXPECT_EXIT(
        {
            const std::string why = fallback_with_library(library, error_start);
            std::fputs(why.c_str(), stderr);
            std::exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DefaultVad, FallsBackWhenTheLibraryIsMissing) {
    expect_in_child("/nonexistent/libonnxruntime.so.1",
                    "silero init: load onnxruntime: /nonexistent/libonnxruntime.so.1: cannot open shared object file");
}

TEST(DefaultVad, FallsBackWhenTheLibraryIsNotOnnxRuntime) {
    expect_in_child("libm.so.6", "silero init: libm.so.6 is not an onnxruntime library");
}

TEST(DefaultVad, ASegmenterWithoutSileroUsesTheEnergyDetector) {
    EXPECT_EXIT(
        {
            (void)default_vad("/nonexistent/libonnxruntime.so.1");  // the process's runtime: none
            Segmenter seg;
            std::exit(seg.vad_name() == "energy" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lorva::engine
