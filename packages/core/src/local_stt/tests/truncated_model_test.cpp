// A model file cut short. whisper.cpp does not free the model's buffers when
// a load fails after allocating them, so this case has a binary of its own
// where that one leak is expected; the other tests still catch ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lorva/core/local_stt.hpp"
#include "tiny_model.hpp"

extern "C" const char* __lsan_default_suppressions() { return "leak:whisper_model_load\n"; }

namespace lorva {
namespace {

TEST(TruncatedModel, GivesTheLoadErrorWithWhispersReason) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("local-stt-truncated-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto model = dir / "cut.bin";
    ASSERT_TRUE(testing::write_tiny_whisper_model(model).has_value());
    std::filesystem::resize_file(model, std::filesystem::file_size(model) / 2);

    auto loaded = LocalStt::load(model);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(loaded.has_value());
    // How many tensors survive the cut is the format's business.
    EXPECT_THAT(loaded.error(), ::testing::StartsWith("load whisper model " + model.string() +
                                                      ": whisper_model_load: ERROR not all tensors loaded from "
                                                      "model file - expected 50, got "));
}

}  // namespace
}  // namespace lorva
