// The page bridge against real WebKit views under the test display.
#include <cstdlib>
#include <fstream>
#include <set>

#include "harness.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "page_rights.hpp"

namespace lorva::shell {
namespace {

using namespace testing;
using nlohmann::json;
using nlohmann::ordered_json;


TEST(PageBridge, InvokeResolvesWithReplyAndUnknownCommandRejects) {
    Harness h(script(R"js(
      (async () => {
        report("label", host.label);
        report("stt_status", await settle(host.invoke("stt_status", "{}")));
        report("unknown", await settle(host.invoke("no_such_command", "{}")));
        report("failing", await settle(host.invoke("failing", JSON.stringify({ z: 1, a: 2 }))));
        report("bad_args", await settle(host.invoke("stt_status", "[1]")));
      })();
    )js"));
    // The shell can fail to start, and the harness then holds none; going on would use a null
    // pointer.
    ASSERT_TRUE(h);
    std::atomic<bool> replied_off_main{false};
    // This needs no lock: the handler fills it before it replies, and the driver reads it after
    // the page's "failing" report, which the page sends once it has that reply.
    json failing_args;
    h.on_command([&](Invocation& invocation) {
        if (invocation.command == "stt_status") {
            // A task command: the reply comes later, from a worker.
            h.shell().spawn_task([&replied_off_main, &h, reply = invocation.reply] {
                // The pause lets the handler return first, so the reply truly comes late. The task
                // holds its own copy of reply because the invocation is just a reference that need
                // not outlive the handler.
                std::this_thread::sleep_for(50ms);
                // Set before the reply goes out, so it is settled by the time the driver hears the
                // page's report.
                replied_off_main = !h.shell().on_main_thread();
                reply(ordered_json{{"mode", "auto"}, {"effective", "cloud"}, {"reason", "user_choice"}});
            });
            return true;
        }
        if (invocation.command == "failing") {
            failing_args = invocation.args;
            // Replying with a failure rejects the page's promise; settle turns that into an object
            // with an "error" key, which the checks below compare whole.
            invocation.reply(fail("busy: a session runs"));
            return true;
        }
        // False means the command is not known here, and the page gets the "not found" error.
        return false;
    });
    auto code = h.run([&] {
        auto label = h.wait("label");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->value, "main");
        // Each page runs the same script, so the label must be right in a second window too, not
        // just in the default one of wait.
        auto overlay = h.wait("label", "prompter");
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->value, "prompter");

        auto stt = h.wait("stt_status");
        ASSERT_TRUE(stt);
        // The reply arrives as JSON text, its key order kept.
        EXPECT_EQ(stt->value["reply"], R"({"mode":"auto","effective":"cloud","reason":"user_choice"})");
        EXPECT_TRUE(replied_off_main);

        auto unknown = h.wait("unknown");
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->value, json({{"error", "Command no_such_command not found"}}));
        auto failing = h.wait("failing");
        ASSERT_TRUE(failing);
        EXPECT_EQ(failing->value, json({{"error", "busy: a session runs"}}));
        // Comparison of plain json objects ignores key order, so this checks the values that
        // arrived and not their sequence.
        EXPECT_EQ(failing_args, json({{"z", 1}, {"a", 2}}));
        auto bad = h.wait("bad_args");
        ASSERT_TRUE(bad);
        // "[1]" is valid JSON but no object, so it is refused even though the handler knows the
        // command.
        EXPECT_EQ(bad->value, json({{"error", "the arguments of stt_status must be a JSON object"}}));
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(PageBridge, EventsFromAWorkerThreadReachThePages) {
    Harness h(script(R"js(
      host.listen("ping", (payload) => report("ping", payload));
      host.listen("self", (payload) => report("self", payload));
      host.listen("gone", (payload) => report("gone", payload)).then((id) => {
        host.unlisten(id);
        report("ready", true);
      });
      window.addEventListener("click", () => {});
      host.listen("emit_self", () => host.emitTo(host.label, "self", JSON.stringify({ from: host.label })));
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        // every page listens before anything is sent
        for (const char* window : {"main", "overlay", "prompter"}) ASSERT_TRUE(h.wait("ready", window)) << window;
        auto worker = spawn_named("lorva-test-emit", [&] {
            EXPECT_FALSE(h.shell().on_main_thread());
            EXPECT_TRUE(h.shell().emit_all("gone", ordered_json{{"x", 1}}));
            // The payload holds quotes and a closing script tag, which would break a script it was
            // pasted into unescaped, and its keys are out of alphabetical order, which sorting
            // would change.
            EXPECT_TRUE(h.shell().emit_all("ping", ordered_json{{"zeta", "\"quoted\" </script>"}, {"alpha", 2}}));
            // This reaches the overlay's page alone, which then sends "self" to its own label; the
            // second hop tests sending from page to page.
            EXPECT_TRUE(h.shell().emit_to("overlay", "emit_self", nullptr));
            // An unknown label is an error for the sender, not an event that vanishes.
            EXPECT_FALSE(h.shell().emit_to("nowhere", "ping", nullptr));
        });
        worker.join();
        for (const char* window : {"main", "overlay", "prompter"}) {
            auto ping = h.wait("ping", window);
            ASSERT_TRUE(ping) << window;
            // The listener gets the payload as text and reports it unparsed, so key order and
            // escaping are compared to the letter.
            EXPECT_EQ(ping->value, R"({"zeta":"\"quoted\" </script>","alpha":2})");
        }
        auto self = h.wait("self", "overlay");
        ASSERT_TRUE(self);
        EXPECT_EQ(self->value, R"({"from":"overlay"})");
        // Something that must not happen cannot be waited for, so stray deliveries get 300 ms to
        // show up before the reports are searched.
        std::this_thread::sleep_for(300ms);
        for (const auto& r : h.reports()) {
            EXPECT_NE(r.kind, "gone") << "an event reached a listener that was removed";
            if (r.kind == "self") {
                EXPECT_EQ(r.window, "overlay");
            }
        }
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(PageBridge, InlineScriptAndNavigationAwayAreBlocked) {
    Harness h(script(R"js(
      document.addEventListener("securitypolicyviolation", (e) => report("violation", e.violatedDirective));
      const added = document.createElement("script");
      added.textContent = "window.__addedRan = true;";
      document.head.append(added);
      setTimeout(() => {
        report("inline", window.__inlineRan === true || window.__addedRan === true);
        if (!sessionStorage.getItem("navigated")) {
          sessionStorage.setItem("navigated", "1");
          location.href = "https://example.com/";
          setTimeout(() => report("still_here", location.href), 700);
          setTimeout(() => { location.href = "file:///etc/hostname"; }, 800);
          setTimeout(() => { window.open("lorva://localhost/index.html"); }, 900);
          setTimeout(() => report("after_file", location.href), 1500);
          setTimeout(() => { location.href = "lorva://localhost/other.html"; }, 1600);
        } else {
          report("arrived", location.href);
        }
      }, 100);
    )js"),
              {}, "window.__inlineRan = true;");
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        // The report covers two scripts: the one in the page's markup and one the page adds to its
        // own head. False means that neither ran.
        auto inline_ran = h.wait("inline");
        ASSERT_TRUE(inline_ran);
        EXPECT_EQ(inline_ran->value, false);
        auto violation = h.wait("violation");
        ASSERT_TRUE(violation);
        // rfind with position 0 tests for a prefix, since engines may name the narrower directive
        // script-src-elem instead of script-src.
        EXPECT_EQ(violation->value.get<std::string>().rfind("script-src", 0), 0u) << violation->value;
        // The page tries to leave for a web address and looks at its own address 700 ms later.
        // That the timer fires at all shows the page was not unloaded.
        auto still = h.wait("still_here");
        ASSERT_TRUE(still);
        EXPECT_EQ(still->value, "lorva://localhost/index.html");
        // Reported at 1500 ms, after the attempt on a file address at 800 ms and window.open at
        // 900 ms.
        auto after_file = h.wait("after_file");
        ASSERT_TRUE(after_file);
        EXPECT_EQ(after_file->value, "lorva://localhost/index.html");
        // Our own pages stay reachable.
        auto arrived = h.wait("arrived");
        ASSERT_TRUE(arrived);
        EXPECT_EQ(arrived->value, "lorva://localhost/other.html");
        // window.open made no window: only our three pages reported.
        std::set<std::string> windows;
        for (const auto& r : h.reports()) windows.insert(r.window);
        EXPECT_EQ(windows, (std::set<std::string>{"main", "overlay", "prompter"}));
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(PageBridge, MessageFromAViewOfAnotherOriginIsRefused) {
    Harness h(script(R"js(report("loaded", location.href);)js"));
    ASSERT_TRUE(h);
    std::atomic<int> foreign_calls{0};
    // Returning false leaves the command unknown. The counter is what matters: it shows whether a
    // message got as far as the command handler at all.
    h.on_command([&](Invocation& invocation) {
        if (invocation.command == "foreign") ++foreign_calls;
        return false;
    });
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("loaded"));
        // A page of another origin gets no bridge object and its direct
        // messages are refused.
        const std::string foreign =
            "data:text/html,<script>"
            "const m = JSON.stringify({op:'invoke',cmd:'foreign',args:'{}'});"
            "const h = window.webkit.messageHandlers.lorvaHost;"
            "h.postMessage(m).then(() => h.postMessage(JSON.stringify({op:'invoke',cmd:'report',"
            "args:JSON.stringify({kind:'foreign_reply',value:'resolved'})})), (e) => "
            "h.postMessage(JSON.stringify({op:'invoke',cmd:'report',args:JSON.stringify({kind:'foreign_reply',"
            "value: String(e && e.message || e) + ' bridge:' + (typeof window.__lorvaHost)})})));"
            "</script>";
        // The address is loaded from the shell's side, since a page's own attempts to leave are
        // blocked, as the test before this one shows.
        ASSERT_TRUE(h.shell().load_uri_unchecked("main", foreign));
        // A fixed wait, because success here is silence: the foreign page has time to send both of
        // its messages.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(foreign_calls, 0);
        // The page tries to report whether its first message was accepted or refused, but over the
        // same channel. Had that second message been let through, a report would be here in either
        // case.
        EXPECT_FALSE(h.wait("foreign_reply", "main", 10ms));
        ASSERT_TRUE(h.shell().load_uri_unchecked("main", "lorva://localhost/index.html"));
        // The view works again once it shows a page of our own, so the refusal followed the page's
        // origin and did not close the channel for good. The first load already left one report,
        // hence the second is asked for.
        EXPECT_TRUE(h.wait("loaded", "main", 20s, 2));
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(PageBridge, WriteTextFileOnlyOnGrantedPaths) {
    test_support::TempDir dir;
    const auto chosen = dir.path() / "export.md";
    const auto other = dir.path() / "other.md";
    const auto dropped = dir.path() / "dropped.txt";
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the page reads it.
        std::ofstream(dropped) << "dropped text";
    }
    Harness h(script(R"js(
      host.listen("go", async (payloadJson) => {
        const p = JSON.parse(payloadJson);
        const picked = await settle(host.saveDialog(JSON.stringify({ title: "Lorva export", defaultPath: "meeting.md",
                                                                      filters: [{ name: "MD", extensions: ["md"] }] })));
        report("picked", picked);
        const path = JSON.parse(picked.reply);
        report("write_chosen", await settle(host.writeTextFile(path, "# Meeting\nsecond line")));
        report("write_other", await settle(host.writeTextFile(p.other, "nope")));
        report("write_relative", await settle(host.writeTextFile("export.md", "nope")));
        report("read_other", await settle(host.readTextFile(p.other)));
        report("read_dropped", await settle(host.readTextFile(p.dropped)));
      });
      report("ready", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        // The page's "go" listener must be in place before the event is sent, or no dialog would
        // ever open.
        ASSERT_TRUE(h.wait("ready"));
        // What a drop grants, as the drop code does.
        h.shell().grant_path(dropped);
        ASSERT_TRUE(h.shell().emit_to("main", "go", ordered_json{{"other", other.string()}, {"dropped", dropped.string()}}));
        // The user types the path into the save dialog.
        auto [found, id] = run_tool("timeout 20 xdotool search --all --sync --onlyvisible --pid " + std::to_string(::getpid()) +
                                   " --name '^Lorva export$'");
        ASSERT_EQ(found, 0) << id;
        id = id.substr(0, id.find('\n'));
        // The dialog can be visible before it takes keys.
        std::this_thread::sleep_for(500ms);
        // Ctrl+A selects the suggested "meeting.md" first, so the typed path replaces it instead
        // of being added to it.
        auto [typed, out] = run_tool("timeout 10 xdotool windowactivate --sync " + id + " key --clearmodifiers ctrl+a type '" +
                                     chosen.string() + "'");
        ASSERT_EQ(typed, 0) << out;
        std::this_thread::sleep_for(200ms);
        // The result is not looked at here; a press that went astray shows up as a missing
        // "picked" report.
        run_tool("xdotool key Return");
        auto picked = h.wait("picked");
        ASSERT_TRUE(picked);
        // The reply is itself JSON text, so a path /tmp/a/export.md arrives with quotes around it.
        // That is why the page parses it before using it, and why the expected value is dumped
        // twice over.
        EXPECT_EQ(picked->value, json({{"reply", json(chosen.string()).dump()}}));
        auto written = h.wait("write_chosen");
        ASSERT_TRUE(written);
        // settle makes an object whose reply is undefined, and JSON.stringify leaves such a key
        // out, so what arrives is an empty object.
        EXPECT_EQ(written->value, json::object()) << written->value;  // resolved with nothing
        std::ifstream in(chosen);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "# Meeting\nsecond line");
        // The page never asked for this grant: choosing the path in the dialog made it.
        EXPECT_TRUE(h.shell().is_user_granted(chosen));

        auto write_other = h.wait("write_other");
        ASSERT_TRUE(write_other);
        // This file lies in the same folder as the chosen one, so the grant covers the one path
        // and not its neighbours.
        EXPECT_EQ(write_other->value, json({{"error", "forbidden path: " + other.string()}}));
        // The refusal must come before the file is opened, since opening it for writing would
        // already have created it.
        EXPECT_FALSE(std::filesystem::exists(other));
        auto relative = h.wait("write_relative");
        ASSERT_TRUE(relative);
        // A relative path is refused even though its file name is that of the chosen file.
        EXPECT_EQ(relative->value, json({{"error", "forbidden path: export.md"}}));
        auto read_other = h.wait("read_other");
        ASSERT_TRUE(read_other);
        EXPECT_TRUE(read_other->value.contains("error"));
        auto read_dropped = h.wait("read_dropped");
        ASSERT_TRUE(read_dropped);
        // The dropped file was never picked in a dialog; the grant made before the event is enough
        // to read it.
        EXPECT_EQ(read_dropped->value, json({{"reply", "dropped text"}}));
    });
    ASSERT_TRUE(code) << code.error();
}

// The History export asks with a file name and one filter; a configuration
// folder of the case's own names no documents folder (no user-dirs.dirs),
// so the save starts at home.
TEST(PageBridge, SaveDialogTitledForTheFileStartsAtHomeWithoutDocuments) {
    // The expected path is built from HOME, so the test cannot run without it.
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    test_support::TempDir config;
    // Declared before the harness, so the empty folder is in force before the shell starts, and
    // after the folder itself, so the variable never outlives what it points to.
    test_support::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
    const std::string name = "lorva-2025-03-15-10-30.md";
    Harness h(script(R"js(
      host.listen("go", async (name) => {
        report("picked", await settle(host.saveDialog(JSON.stringify({
          defaultPath: JSON.parse(name), filters: [{ name: "MD", extensions: ["md"] }] }))));
      });
      report("ready", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("ready"));
        ASSERT_TRUE(h.shell().emit_to("main", "go", ordered_json(name)));
        // The page gives no title this time; the expected one is made with the filter's name,
        // "MD".
        auto [found, id] = run_tool("timeout 20 xdotool search --all --sync --onlyvisible --pid " +
                                    std::to_string(::getpid()) + " --name '^Save MD file$'");
        ASSERT_EQ(found, 0) << "no save dialog titled for the file: " << id;
        id = id.substr(0, id.find('\n'));
        // The suggested name as it stands, in the folder the dialog opened in.
        std::optional<Report> picked;
        // Return can be lost while the dialog is still getting ready, so it is pressed up to three
        // times, after 500, 1000 and 1500 ms.
        for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
            std::this_thread::sleep_for(500ms * (attempt + 1));
            auto [pressed, out] = run_tool("timeout 10 xdotool windowactivate --sync " + id + " key Return");
            ASSERT_EQ(pressed, 0) << out;
            picked = h.wait("picked", "main", 5s);
        }
        ASSERT_TRUE(picked);
        // Home folder and suggested name joined. The page asks for the path and writes nothing, so
        // the test leaves no file in the home folder.
        EXPECT_EQ(picked->value, json({{"reply", json((std::filesystem::path(home) / name).string()).dump()}}));
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(PageBridge, OpenDialogGrantsThePickedFile) {
    test_support::TempDir dir;
    const auto notes = dir.path() / "notes.md";
    {
        std::ofstream(notes) << "picked notes";
    }
    Harness h(script(R"js(
      host.listen("go", async (payloadJson) => {
        const p = JSON.parse(payloadJson);
        report("before", await settle(host.readTextFile(p.notes)));
        const picked = await settle(host.openDialog(JSON.stringify({
          title: "Lorva files", multiple: true,
          filters: [{ name: "Documents", extensions: ["pdf", "docx", "txt", "md", "csv"] }] })));
        report("picked", picked);
        report("after", await settle(host.readTextFile(p.notes)));
      });
      report("ready", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("ready"));
        ASSERT_TRUE(h.shell().emit_to("main", "go", ordered_json{{"notes", notes.string()}}));
        // The page sends this before it opens the dialog, so the refusal is certain to come from
        // the time before the pick.
        auto before = h.wait("before");
        ASSERT_TRUE(before);
        EXPECT_TRUE(before->value.contains("error")) << "nothing is readable before it is picked";
        auto [found, id] = run_tool("timeout 20 xdotool search --all --sync --onlyvisible --pid " +
                                    std::to_string(::getpid()) + " --name '^Lorva files$'");
        ASSERT_EQ(found, 0) << id;
        id = id.substr(0, id.find('\n'));
        // "/" opens the location entry, which then takes the whole path. A
        // busy machine may show the dialog before it takes keys: type again
        // while nothing was picked.
        std::optional<Report> picked;
        for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
            // The pauses grow with each attempt, here 500, 1000 and 1500 ms, so a quick machine
            // loses little time and a slow one gets more.
            std::this_thread::sleep_for(500ms * (attempt + 1));
            auto [opened, opened_out] = run_tool("timeout 10 xdotool windowactivate --sync " + id + " type /");
            ASSERT_EQ(opened, 0) << opened_out;
            std::this_thread::sleep_for(700ms * (attempt + 1));
            // Ctrl+A takes in the "/" that opened the entry, so the typed path replaces it and
            // does not start with two slashes.
            auto [typed, out] = run_tool("xdotool key --clearmodifiers ctrl+a type '" + notes.string() + "'");
            ASSERT_EQ(typed, 0) << out;
            std::this_thread::sleep_for(300ms * (attempt + 1));
            run_tool("xdotool key Return");
            picked = h.wait("picked", "main", 8s);
        }
        ASSERT_TRUE(picked);
        // The page allowed several files, so the reply is a JSON list even when one was picked.
        EXPECT_EQ(picked->value, json({{"reply", json::array({notes.string()}).dump()}}));
        auto after = h.wait("after");
        ASSERT_TRUE(after);
        // The very read that failed before the dialog now succeeds, so the pick is what granted
        // the file.
        EXPECT_EQ(after->value, json({{"reply", "picked notes"}}));
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(PageBridge, GrantedOperationsAreThoseOfThePermissionSet) {
    // The exact number pins the whole set: an operation added or dropped elsewhere fails here even
    // if no case below names it.
    EXPECT_EQ(gtk::granted_operation_count(), 106u);
    struct Case {
        const char* label;
        const char* group;
        const char* op;
        bool granted;
    };
    // A grant depends on window label, group and operation together. The refused cases hold
    // operations outside the set and, in the last two, a label that is unknown or empty.
    const Case cases[] = {
        {"main", "window", "start_dragging", true},      {"prompter", "window", "start_resize_dragging", true},
        {"overlay", "fs", "write_text_file", true},      {"main", "dialog", "open", true},
        {"main", "dialog", "save", true},                {"main", "event", "emit_to", true},
        {"main", "window", "internal_toggle_maximize", true},
        {"main", "window", "set_size", false},           {"main", "window", "close", false},
        {"main", "window", "set_focus", false},          {"main", "dialog", "message", false},
        {"main", "fs", "remove", false},                 {"main", "process", "restart", false},
        {"main", "autostart", "enable", false},          {"main", "store", "get", false},
        {"main", "updater", "check", false},             {"settings", "window", "show", false},
        {"", "event", "emit", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtk::operation_granted(c.label, c.group, c.op), c.granted) << c.label << " " << c.group << "." << c.op;

    // Every operation of the bridge except the program's commands needs a grant the set holds.
    for (const char* op : {"emit_to", "start_dragging", "start_resize_dragging", "toggle_maximize", "open_dialog",
                           "save_dialog", "read_text_file", "write_text_file"}) {
        // A bridge operation is looked up by its own name, and the group and operation found are
        // what the permission set is asked about. The assertion comes first because an operation
        // without a requirement gives nothing to read.
        auto requirement = gtk::requirement_of(op);
        ASSERT_TRUE(requirement) << op;
        EXPECT_TRUE(gtk::operation_granted("main", requirement->group, requirement->op)) << op;
        // The same operation under an unknown label is refused, so grants belong to windows and
        // not to the bridge as a whole.
        EXPECT_FALSE(gtk::operation_granted("other", requirement->group, requirement->op)) << op;
    }
    // Names the bridge does not offer have no requirement at all, so a caller must treat an empty
    // result as a refusal and not as "nothing needed".
    EXPECT_FALSE(gtk::requirement_of("set_size"));
    EXPECT_FALSE(gtk::requirement_of("restart"));
}

TEST(PageBridge, OwnAddressesAreThoseOfTheSchemeHost) {
    struct Case {
        const char* uri;
        bool own;
    };
    // After the host an address may end or go on with "/", "?" or "#". Comparing the beginning
    // alone would accept localhostx and localhost.evil.com, and searching the whole text would
    // accept the data address that merely contains ours.
    const Case cases[] = {
        {"lorva://localhost/index.html", true}, {"lorva://localhost", true},
        {"lorva://localhost?x=1", true},        {"lorva://localhost#top", true},
        {"lorva://localhost.evil.com/", false}, {"lorva://localhostx/", false},
        {"lorva://other/index.html", false},    {"https://localhost/", false},
        {"data:text/html,lorva://localhost/", false}, {"file:///etc/passwd", false},
        {"about:blank", false},                 {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gtk::is_own_address(c.uri), c.own) << c.uri;
}

TEST(PageBridge, PageMessagesMustBeObjectsNamingTheirOperation) {
    // The smallest accepted shape: an object whose "op" is a string.
    EXPECT_TRUE(gtk::parse_page_message(R"({"op":"invoke","cmd":"x","args":"{}"})"));
    // In turn: no text, JSON that is not an object, an object without "op", an "op" that is a
    // number, and text cut off midway. The last must come back as a refusal too, since an
    // exception from the parser would fail the test.
    for (const char* bad : {"", "null", "[]", "\"invoke\"", "{}", R"({"op":1})", "{\"op\":"})
        EXPECT_FALSE(gtk::parse_page_message(bad)) << bad;
}

}  // namespace
}  // namespace lorva::shell
