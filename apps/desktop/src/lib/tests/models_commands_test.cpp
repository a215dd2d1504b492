// The speech-model commands through the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "lorva/core/engine.hpp"
#include "lorva/core/local_stt.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/command_table.hpp"
#include "lorva/models/models.hpp"
#include "lorva/models/test_files.hpp"
#include "lorva/shell/headless.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "app_run.hpp"

namespace lorva::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for a loaded whisper model: only whether the engine still holds
// it matters here.
class LoadedModel final : public SpeechRecognizer {
public:
    // No audio is transcribed in these tests, so a call that gets here fails visibly.
    Result<Transcription> transcribe(std::span<const float>, std::optional<std::string_view>) override {
        return fail("not used");
    }
    std::string name() const override { return "loaded"; }
};

TEST(SpeechModels, DeletingTheLoadedModelUnloadsItAndTheOtherDoesNot) {
    test_support::TempDir dir;
    AppState state;
    state.data_dir = dir.path();
    state.engine = std::make_shared<engine::Engine>(engine::EngineConfig{});
    const auto& small = models::kCatalogue[0];
    const auto& large = models::kCatalogue[1];
    const auto small_path = models::path_for(state.data_dir, small);
    // Files of the catalogue's exact size stand in for the models; that is enough for
    // models_status to report them as downloaded.
    models::test::make_file(small_path, small.size_bytes);
    models::test::make_file(models::path_for(state.data_dir, large), large.size_bytes);

    auto recognizer = std::make_shared<LoadedModel>();
    // The weak pointer watches the recognizer without keeping it alive. After the move below the
    // test owns no reference itself, so expired() tells whether the engine has let go.
    std::weak_ptr<LoadedModel> held = recognizer;
    state.engine->set_local_stt(std::move(recognizer));
    // The path of the loaded model is kept next to the engine. Deleting that model must clear
    // both, deleting another neither.
    state.local_model.set(small_path.string());

    auto status = invoke(state, "models_status", json::object());
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->size(), 2u);
    EXPECT_EQ((*status)[0]["downloaded"], true);

    // The other model goes first, while the small one is still loaded; in the reverse order there
    // would be nothing left to keep.
    ASSERT_TRUE(invoke(state, "models_delete", {{"id", large.id}}));
    EXPECT_FALSE(held.expired()) << "another model's removal keeps the loaded one";
    EXPECT_EQ(state.local_model.get(), small_path.string());

    ASSERT_TRUE(invoke(state, "models_delete", {{"id", small.id}}));
    EXPECT_TRUE(held.expired());
    // The path is unset, not an empty string.
    EXPECT_EQ(state.local_model.get(), std::nullopt);
    EXPECT_FALSE(fs::exists(small_path));

    status = invoke(state, "models_status", json::object());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)[0]["downloaded"], false);
    EXPECT_EQ((*status)[1]["downloaded"], false);

    // Both commands refuse an id outside the catalogue with the same text.
    EXPECT_EQ(invoke(state, "models_delete", {{"id", "tiny"}}).error(), "unknown model tiny");
    EXPECT_EQ(invoke(state, "models_download", {{"id", "tiny"}}).error(), "unknown model tiny");
}

// A model that is there already: the windows get its final event at once,
// and nothing is fetched (the built-in repository is not reachable here).
TEST(SpeechModels, DownloadingAPresentModelTellsTheWindowsAtOnce) {
    test_support::TempDir dir;
    // The state below keeps a plain pointer to this shell, so the shell is declared first and
    // destroyed after it.
    shell::HeadlessShell shell(testing::app_context(), dir.path());
    AppState state;
    state.shell = &shell;
    state.data_dir = dir.path();
    const auto& large = models::kCatalogue[1];
    models::test::make_file(models::path_for(state.data_dir, large), large.size_bytes);

    auto started = invoke(state, "models_download", {{"id", large.id}});
    ASSERT_TRUE(started) << started.error();
    // The reply itself is null; the outcome reaches the windows only as an event.
    EXPECT_EQ(*started, nullptr);
    const auto events = shell.wait_events("model_download", 1);
    ASSERT_EQ(events.size(), 1u);
    // Received and total are both the size of the file, so a page sees the same finished state as
    // after a real download.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"id":"large-v3-turbo-q5_0","receivedBytes":574041195,"totalBytes":574041195,"done":true})");
}

}  // namespace
}  // namespace lorva::lib
