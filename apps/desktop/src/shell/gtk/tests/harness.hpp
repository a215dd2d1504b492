// Runs a GtkShell on the test's thread with pages of the test's own: every
// page loads /app.js, the test's script, which reports through the command
// "report" ({"kind": …, "value": …}); the body of a test runs on a driver
// thread while the loop runs, and the run ends when it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lorva/shell/app_context.hpp"
#include "lorva/shell/gtk.hpp"
#include "lorva/test_support/tool.hpp"
#include "lorva/thread.hpp"

namespace lorva::shell::testing {

using namespace std::chrono_literals;

struct Report {
    std::string window;
    std::string kind;
    nlohmann::json value;
};

using test_support::run_tool;

class Harness {
public:
    // `script` is /app.js; `inline_script`, when given, sits in the page as
    // an inline script (which the policy must block).
    explicit Harness(std::string script, GtkShellOptions options = {}, std::string inline_script = {}) {
        auto context = create_app_context();
        if (!context) {
            ADD_FAILURE() << context.error();
            return;
        }
        context_ = *context;
        const std::string policy = context_.csp;
        const std::string page =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title>"
            "<script type=\"module\" crossorigin src=\"/app.js\"></script></head><body>"
            "<div id=\"region\" data-lorva-drag-region style=\"height:40px\">drag</div>" +
            (inline_script.empty() ? std::string() : "<script>" + inline_script + "</script>") +
            "<p>page</p></body></html>";
        options.pages = [policy, page, script](std::string_view address) -> std::optional<PageFile> {
            std::string path(address.substr(0, address.find_first_of("?#")));
            if (path == "/app.js") return PageFile{"text/javascript", script, std::nullopt};
            if (path == "/missing.js") return std::nullopt;
            return PageFile{"text/html", page, policy};
        };
        auto made = create_gtk_shell(context_, std::move(options));
        if (!made) {
            ADD_FAILURE() << "the shell did not start: " << made.error();
            return;
        }
        shell_ = *made;
        shell_->set_command_handler([this](Invocation& invocation) { return handle(invocation); });
    }

    GtkShell& shell() { return *shell_; }
    const AppContext& context() const { return context_; }
    explicit operator bool() const { return shell_ != nullptr; }

    // Extra commands of a test; return false for those it does not know.
    void on_command(CommandHandler handler) { extra_ = std::move(handler); }

    // Runs the loop; `driver` runs on a thread of its own, then the loop ends.
    Result<int> run(const std::function<void()>& driver, std::function<Status()> setup = {}) {
        std::jthread thread;
        auto code = shell_->run(
            [&]() -> Status {
                if (setup)
                    if (auto ready = setup(); !ready) return ready;
                thread = spawn_named("lorva-driver", [&] {
                    driver();
                    shell_->exit(0);
                });
                return {};
            },
            {});
        if (thread.joinable()) thread.join();
        return code;
    }

    // Waits for the first report of `kind` from `window` (none after `timeout`).
    std::optional<Report> wait(const std::string& kind, const std::string& window = "main",
                               std::chrono::milliseconds timeout = 20s, std::size_t nth = 1) {
        std::unique_lock lock(mutex_);
        std::optional<Report> found;
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& r : reports_)
                if (r.kind == kind && r.window == window && ++seen == nth) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    bool handle(Invocation& invocation) {
        if (invocation.command == "report") {
            {
                std::lock_guard lock(mutex_);
                reports_.push_back({invocation.window, invocation.args.value("kind", std::string()),
                                    invocation.args.contains("value") ? invocation.args["value"] : nlohmann::json()});
            }
            changed_.notify_all();
            invocation.reply(nlohmann::ordered_json());
            return true;
        }
        return extra_ && extra_(invocation);
    }

    AppContext context_;
    std::shared_ptr<GtkShell> shell_;
    CommandHandler extra_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// The page-side helper every test script starts with.
inline constexpr const char* kReportJs = R"js(
const host = window.__lorvaHost;
const report = (kind, value) => host.invoke("report", JSON.stringify({ kind, value }));
const settle = (promise) => promise.then((reply) => ({ reply }), (error) => ({ error }));
)js";

// A test's /app.js: the helper above, then the test's own `body`.
inline std::string script(const std::string& body) { return std::string(kReportJs) + body; }

}  // namespace lorva::shell::testing
