// The dispatcher on the headless shell: the table of names and run modes,
// unknown names, the state that is not there yet, argument refusals, commands
// that run now while a task waits, and the small commands wired here.
#include "lorva/lib/dispatcher.hpp"

#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "app_run.hpp"
#include "loopback_server.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/lib/command_table.hpp"
#include "lorva/lib/commands/presets.hpp"
#include "lorva/lib/commands/shell.hpp"
#include "lorva/settings/settings.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppRun;
using testing::TempHome;

// Checks which commands exist, how each is run, what is refused before a body runs, and what a few
// small commands do. Most tests start an AppRun on a TempHome and go through run.call; those that
// need a pending reply use the shell's invoke and keep the future. The headless shell records
// opened links and restart requests, and fail_next makes its next call of a given name fail. Where
// a service has to answer, a LoopbackServer is started and the state's api is replaced by a
// signed-in client for it; the other applications get kNoService.
constexpr std::string_view kNoService = "http://127.0.0.1:9";

TEST(CommandTable, SixtyTwoNamesWithTheirRunModes) {
    std::set<std::string_view> now, task, control, launch, offered;
    // Sorts the names by run mode; whatever is not Now, Task or Control lands in launch. Sets drop
    // repeats, so a name listed twice in one mode would make its count too small. The sizes 28,
    // 30, 2 and 2 add up to 62.
    for (const auto& entry : command_table()) {
        (entry.run == Run::Now    ? now
         : entry.run == Run::Task ? task
         : entry.run == Run::Control ? control
                                     : launch)
            .insert(entry.name);
        // A command may have either kind of body; one with neither would be missing from the
        // offered names compared below.
        if (entry.body || entry.window_body) offered.insert(entry.name);
    }
    // A new command, or one that changes its mode, has to be entered in these counts and in the
    // list at the end.
    EXPECT_EQ(now.size(), 28u);
    EXPECT_EQ(task.size(), 30u);
    // A stop must not queue behind the pool's tasks; nor a sign-out, which
    // waits on the disk and the keyring and so stays off the main thread; nor a
    // link or the sound settings behind the service.
    EXPECT_EQ(control, (std::set<std::string_view>{"auth_logout", "stop_session"}));
    EXPECT_EQ(launch, (std::set<std::string_view>{"open_external", "open_permission_settings"}));
    // The larger two groups are checked by count and by sample, the smaller two in full.
    for (auto name : {"start_session", "get_me", "files_upload", "history_list", "install_update", "check_update"})
        EXPECT_TRUE(task.contains(name)) << name;
    for (auto name : {"pause_session", "restart_app", "stt_status", "get_settings", "models_status"})
        EXPECT_TRUE(now.contains(name)) << name;
    // Every command has its body now.
    EXPECT_EQ(offered, (std::set<std::string_view>{
                           "audio_test_start", "audio_test_stop", "auth_apple", "auth_google",
                           "auth_google_available", "auth_logout", "auth_providers", "auth_request_code",
                           "auth_verify", "byok_delete_key", "byok_list", "byok_set_key", "check_update",
                           "engine_state", "files_delete", "files_list", "files_upload", "get_me", "get_settings",
                           "history_clear", "history_delete", "history_export", "history_get", "history_list",
                           "history_name_speaker", "history_search", "history_set_accepted", "install_update",
                           "list_audio_devices", "models_delete", "models_download", "models_status", "open_external",
                           "open_permission_settings", "overlay_interactive", "overlay_set_regions", "pause_session",
                           "permissions_status", "presets_delete", "presets_list", "presets_save", "regenerate",
                           "report_error", "request_microphone_permission", "request_suggestion",
                           "reset_overlay_layout", "restart_app", "resume_session", "save_overlay_bounds",
                           "set_feature", "set_input_device", "set_overlay_interactive", "set_overlay_opacity",
                           "set_session_languages", "set_settings", "set_stealth", "start_session", "stop_session",
                           "stt_status", "support_diagnostics", "support_send", "track_upgrade_clicked"}));
}

TEST(CommandTable, NamesMatchByteForByte) {
    TempHome home;
    AppRun run(home.config(std::string(kNoService)));
    for (std::string name : {"GET_SETTINGS", "get_settings ", " get_settings", "get-settings", "", "Start_session"}) {
        auto reply = run.call(name);
        ASSERT_FALSE(reply) << name;
        // The name is quoted as it came, without trimming or a change of case, so the empty one
        // leaves two spaces in the text.
        EXPECT_EQ(reply.error(), "Command " + name + " not found");
    }
    // The exact name is answered by the same application, so the refusals above come from the
    // spelling.
    EXPECT_TRUE(run.call("get_settings"));
}

TEST(CommandTable, BeforeTheSetUpTheStateIsNotManaged) {
    // Put together by hand so that the dispatcher is attached while setup_app has not been called.
    shell::HeadlessShell shell(testing::app_context(), std::nullopt);
    App app(shell, Config{});
    shell.set_command_handler([&](shell::Invocation& invocation) { return command_dispatcher(app, invocation); });
    // One name each from the modes Now, Task and launch. open_external also lacks its url here,
    // yet the reply is about the state, so the state is looked at before the arguments.
    for (std::string name : {"get_settings", "history_list", "open_external"}) {
        auto reply = shell.invoke(name, json::object()).get();
        ASSERT_FALSE(reply) << name;
        EXPECT_EQ(reply.error(), kStateNotManaged);
    }
    EXPECT_TRUE(shell.opened_urls().empty());
}

TEST(CommandTable, BadArgumentsAreRefusedBeforeTheBodyRuns) {
    TempHome home;
    AppRun run(home.config(std::string(kNoService)));
    // The third value is how the error must begin; where it stops after the colon, the rest is
    // left open. For limit, the rows try a negative number, 4294967296, which is one more than 32
    // bits can hold, and 70.0, refused as a floating-point number although it is whole. A null
    // does not count as a value for the required url.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"history_set_accepted", {{"id", "5"}, {"accepted", true}},
         "invalid args `id` for command `history_set_accepted`: "},
        {"history_set_accepted", {{"id", 5}},
         "invalid args `accepted` for command `history_set_accepted`: command history_set_accepted missing "
         "required key accepted"},
        {"history_list", {{"limit", -1}}, "invalid args `limit` for command `history_list`: "},
        {"history_list", {{"limit", 4294967296}}, "invalid args `limit` for command `history_list`: "},
        {"history_list", {{"limit", 70.0}}, "invalid args `limit` for command `history_list`: "},
        {"open_external", json::object(),
         "invalid args `url` for command `open_external`: command open_external missing required key url"},
        {"open_external", {{"url", nullptr}}, "invalid args `url` for command `open_external`: "},
        {"request_suggestion", {{"hint", 3}}, "invalid args `hint` for command `request_suggestion`: "},
    };
    for (const auto& [command, args, prefix] : cases) {
        auto reply = run.call(command, args);
        ASSERT_FALSE(reply) << command << " " << args.dump();
        EXPECT_TRUE(reply.error().starts_with(prefix)) << reply.error();
    }
    // Neither of the refused open_external calls got as far as the shell.
    EXPECT_TRUE(run.shell().opened_urls().empty());
    // Optional keys may be absent or null.
    EXPECT_EQ(run.call("history_list", {{"limit", 70}, {"cursor", nullptr}}), ordered_json::array());
    // No session has been started here; the command still accepts the call and replies null.
    EXPECT_EQ(run.call("request_suggestion", {{"hint", nullptr}}), ordered_json(nullptr));
    EXPECT_EQ(run.call("request_suggestion", {{"hint", "ask about the price"}}), ordered_json(nullptr));
}

TEST(CommandTable, NowRepliesInTheDispatcherCallWhileATaskWaits) {
    // Holds the service's answer back until the test lets it go. The future is shared so that more
    // than one request could wait on it, and both are declared before the server, whose handler
    // refers to them.
    std::promise<void> release;
    auto released = release.get_future().share();
    net::testing::LoopbackServer service([&](const net::testing::ReceivedRequest&) {
        released.wait();
        return net::testing::Reply{200, R"({"user":{"id":"u1","email":"e@x"},"entitlement":{"plan":"free"}})"};
    });
    TempHome home;
    AppRun run(home.config(service.url()));
    // Has to come before get_me is sent, since that command must reach the waiting service as a
    // signed-in user.
    run.state().api = std::make_shared<api::ApiClient>(service.url(), api::testing::signed_in_store());

    // Sent through invoke for its future: the reply cannot come before the release, and waiting
    // for it here would block the test for good.
    auto me = run.shell().invoke("get_me", json::object());
    std::optional<Result<ordered_json>> reply;
    bool replied_inside = false;
    // Calls the dispatcher on the main thread, as the shell would, with a reply function that only
    // stores the result.
    run.shell().run_on_main([&] {
        shell::Invocation invocation{"get_settings", json::object(), "overlay",
                                     [&](Result<ordered_json> r) { reply = std::move(r); }};
        EXPECT_TRUE(command_dispatcher(run.app(), invocation));
        // Read straight after the dispatcher returns, still in the same piece of main-thread work,
        // so a reply posted for later would leave this false.
        replied_inside = reply.has_value();
    });
    EXPECT_TRUE(replied_inside);
    // The home is new, so the settings are the defaults.
    EXPECT_EQ(reply->value(), settings::to_json(settings::Settings{}));
    // A wait of zero only looks: get_me is still open although the later command has been
    // answered.
    EXPECT_EQ(me.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Must come before the get() below, which would otherwise wait for a service that is waiting
    // for this.
    release.set_value();
    auto answered = me.get();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ((*answered)["email"], "e@x");
}

TEST(CommandTable, OpenExternalOnlyOpensWebLinks) {
    TempHome home;
    AppRun run(home.config(std::string(kNoService)));
    const std::pair<std::string, bool> cases[] = {
        {"https://lorva.me/pricing", true},
        {"http://example.com/a b;$(rm -rf ~)", true},
        {"http://", true},
        {"HTTPS://lorva.me", false},
        {"Http://lorva.me", false},
        {"mailto:team@lorva.me", false},
        {"file:///etc/passwd", false},
        {" https://lorva.me", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& [url, opens] : cases) {
        auto reply = run.call("open_external", {{"url", url}});
        if (opens) {
            EXPECT_EQ(reply, ordered_json(nullptr)) << url;
            expected.push_back(url);
        } else {
            ASSERT_FALSE(reply) << url;
            EXPECT_EQ(reply.error(), kOnlyWebLinks);
        }
    }
    // The list holds the accepted links in order and unchanged, including the one with a space and
    // shell characters, and none of the refused ones.
    EXPECT_EQ(run.shell().opened_urls(), expected);

    run.shell().fail_next("open_url", "No such file or directory");
    auto failed = run.call("open_external", {{"url", "https://lorva.me"}});
    ASSERT_FALSE(failed);
    // An error from the shell is passed on as it is, not replaced by the text for refused links.
    EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST(CommandTable, RestartNeverReplies) {
    TempHome home;
    AppRun run(home.config(std::string(kNoService)));
    // The future is kept and not waited for, because no reply is going to arrive.
    auto reply = run.shell().invoke("restart_app", json::object());
    // Waits for the application to end first; by then the restart has been recorded.
    auto code = run.shell().wait_exit();
    ASSERT_TRUE(code) << code.error();
    EXPECT_TRUE(run.shell().restart_requested());
    // The reply was dropped without an answer: the page's call stays pending.
    EXPECT_THROW(reply.get(), std::future_error);
}

TEST(CommandTable, SttStatusReadsTheSavedModeAndTheModelFiles) {
    TempHome home;
    AppRun run(home.config(std::string(kNoService)));
    // Saves the mode, asks for the status and joins the outcome and its reason, as in
    // "cloud/no_model". It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    auto mode_and_route = [&](std::string mode) {
        run.state().settings.with([&](settings::Settings& s) { s.ai.stt_mode = mode; });
        auto reply = run.call("stt_status");
        EXPECT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["mode"], mode);
        return (*reply)["effective"].get<std::string>() + "/" + (*reply)["reason"].get<std::string>();
    };
    // Even the forced local mode goes to the cloud while no model file is there.
    EXPECT_EQ(mode_and_route("local"), "cloud/no_model");
    const auto models = *run.state().data_dir / "models";
    std::filesystem::create_directories(models);
    // The stream on the left of the comma creates the empty file before resize_file gets its path
    // and stretches it to the given size. Nothing is written into it, and the status accepts it
    // all the same.
    std::filesystem::resize_file((std::ofstream(models / "ggml-small-q5_1.bin"), models / "ggml-small-q5_1.bin"),
                                 190'085'487);
    EXPECT_EQ(mode_and_route("local"), "local/forced");
    // The model is in place by now, so this reason comes from the machine and not from a missing
    // file.
    EXPECT_EQ(mode_and_route("auto"), "cloud/not_apple_silicon");
    EXPECT_EQ(mode_and_route("cloud"), "cloud/forced");
}

TEST(CommandTable, FilesUploadTakesOnlyAPathTheUserChose) {
    net::testing::LoopbackServer service([](const net::testing::ReceivedRequest&) {
        return net::testing::Reply{200, R"({"id":"f1","name":"notes.txt","size_bytes":5,"created_at":"2026-12-17T10:00:00Z"})"};
    });
    TempHome home;
    AppRun run(home.config(service.url()));
    run.state().api = std::make_shared<api::ApiClient>(service.url(), api::testing::signed_in_store());
    const auto file = home.path() / "notes.txt";
    // The temporary stream closes at the end of the statement, so the five bytes are in the file
    // before it is uploaded.
    std::ofstream(file) << "hello";

    auto refused = run.call("files_upload", {{"presetId", "p1"}, {"path", file.string()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotPickedFile);
    // The refusal comes before any traffic: the service has not been asked at all.
    EXPECT_TRUE(service.requests().empty());

    // Stands for the user picking the file. The grant covers this one path, not its folder, as the
    // last check shows.
    run.shell().grant_path(file);
    auto uploaded = run.call("files_upload", {{"presetId", "p1"}, {"path", file.string()}});
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(service.requests().size(), 1u);
    // Another path in the same folder is still refused.
    EXPECT_FALSE(run.call("files_upload", {{"presetId", "p1"}, {"path", (home.path() / "other.txt").string()}}));
}

}  // namespace
}  // namespace lorva::lib
