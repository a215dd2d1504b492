// Crashes on request, with crash reporting and usage events set up the way
// the application sets them up. Addresses come from the environment.
#include "lorva/crash/crash.hpp"
#include "lorva/log.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/telemetry/telemetry.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using namespace lorva;

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    const Config config = Config::from_env();
    log::init(config);
    auto guard = crash::init(config, "0.1.4");
    crash::install_panic_hook(config);
    auto usage = telemetry::Telemetry::start(config, "0.1.4", "anon-child", mode != "off",
                                             {.flush_interval = std::chrono::hours(1)});

    if (mode == "throw" || mode == "off") {
        // The message must never leave the machine.
        std::thread([] { throw std::runtime_error("secret words of user@example.com"); }).join();
    } else if (mode == "throw_str") {
        throw "static secret text";
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "segv") {
        std::raise(SIGSEGV);
    } else if (mode == "lock") {
        // A failure inside the usage-event client while it holds its queue
        // lock: a log observer throws from within set_enabled.
        log::add_observer([](const log::Record& r) {
            if (r.message == "telemetry off: queued events dropped") throw std::logic_error("observer failed");
        });
        telemetry::events::app_installed(usage);
        usage.set_enabled(false);
    } else if (mode == "restart") {
        crash::report_pending_signal_crash();
    } else if (mode == "ui") {
        crash::report_ui_error("render_error", std::nullopt, std::nullopt, std::nullopt);
        crash::report_ui_error("render_error", std::string(40, 'x'), std::string("Settings Page"), std::nullopt);
        crash::report_ui_error("render_error", std::string("TypeError"), std::string("history"),
                               nlohmann::json{{"reason", "Page_Token"}, {"name", "x"}});
    } else {
        return 2;
    }
    crash::flush(std::chrono::seconds(10));
    usage.shutdown();
    return 0;
}
