// libFuzzer target: command names and JSON arguments through the dispatcher
// on the headless shell, for the commands that need no service. An input is
// a command name, a line break, then the arguments' JSON text; text that is
// not JSON is handed over as a string. Every command must answer with a
// value or an error text; a name it does not offer with "Command … not found".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "lorva/api/client.hpp"
#include "lorva/history/history.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/command_table.hpp"
#include "lorva/lib/dispatcher.hpp"
#include "lorva/log.hpp"
#include "lorva/secrets/secret_store.hpp"
#include "lorva/shell/headless.hpp"

namespace {

using namespace lorva;

// Offered commands that never reach the service. restart_app is left out:
// it ends the run.
const std::set<std::string, std::less<>> kServiceFree = {
    "get_settings",     "history_clear",  "history_delete",      "history_export",      "history_get",
    "history_list",     "history_name_speaker", "history_search", "history_set_accepted", "open_external",
    "report_error",     "request_suggestion",   "stt_status",     "track_upgrade_clicked",
    "overlay_interactive", "overlay_set_regions", "set_feature", "set_overlay_interactive", "set_overlay_opacity",
};

struct Harness {
    std::filesystem::path data_dir;
    std::unique_ptr<shell::HeadlessShell> shell;
    std::unique_ptr<lib::App> app;

    Harness() {
        log::set_filter(log::Filter::from_env_value("off"));
        std::string pattern = (std::filesystem::temp_directory_path() / "lorva-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        data_dir = pattern;
        auto context = shell::create_app_context();
        if (!context) std::abort();
        shell = std::make_unique<shell::HeadlessShell>(*context, data_dir);
        app = std::make_unique<lib::App>(*shell, Config{});

        auto state = std::make_shared<lib::AppState>();
        engine::EngineConfig config;
        config.ws_url = "ws://127.0.0.1:9/ws";  // never started
        state->engine = std::make_shared<engine::Engine>(std::move(config));
        state->api = std::make_shared<api::ApiClient>("http://127.0.0.1:9", std::make_shared<secrets::MemorySecretStore>());
        auto history = history::History::open_in_memory();
        if (!history) std::abort();
        state->history = *history;
        state->shell = shell.get();
        state->data_dir = data_dir;
        app->manage(std::move(state));
        shell->set_command_handler(
            [this](shell::Invocation& invocation) { return lib::command_dispatcher(*app, invocation); });
        // A meeting for the history commands to find.
        (void)app->state()->history->start_meeting("m1", "", "en", "");
    }
    // libFuzzer ends a run with exit(): the folder goes with the harness.
    ~Harness() {
        app.reset();
        shell.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    std::string name(input.substr(0, line_end));
    std::string_view args_text = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    // A name the build offers that would go to the service is not for this target.
    if (lib::find_command(name) != nullptr && !kServiceFree.contains(name)) return 0;

    nlohmann::json args = nlohmann::json::parse(args_text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) args = std::string(args_text);

    auto reply = harness.shell->invoke(name, std::move(args)).get();
    if (lib::find_command(name) == nullptr && (reply || reply.error() != lib::unknown_command(name))) std::abort();
    if (!reply && reply.error().empty()) std::abort();  // an error must say something
    return 0;
}
