// The lorva executable: the desktop shell with the built-in pages, the whole
// start-up, the command table and the exit handling. SIGINT or SIGTERM quits
// through the usual exit handling; a second one ends the program at once.
// `--automation` (passed by a WebDriver server) lets the driver control the
// windows; without it automation stays off.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "lorva/config.hpp"
#include "lorva/crash/crash.hpp"
#include "lorva/lib/run.hpp"
#include "lorva/log.hpp"
#include "lorva/process.hpp"
#include "lorva/shell/gtk.hpp"
#include "lorva/shell/xdg.hpp"
#include "lorva/thread.hpp"
#include "lorva/web_assets/assets.hpp"

namespace {

using namespace lorva;

// The write end of the pipe that carries quit signals to "lorva-signals".
// The signals are never blocked: a blocked signal is inherited by every child
// that a library starts (GLib's D-Bus autolaunch starts dbus-launch and the
// daemons behind it), which would then ignore SIGTERM and outlive us. So a
// signal may land on any thread: the handler only passes its number on, and
// calls it interrupts restart (SA_RESTART) or are retried on EINTR.
int quit_pipe_write = -1;

void on_quit_signal(int signal_number) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    (void)!::write(quit_pipe_write, &number, 1);
    errno = saved;
}

// The next quit signal's number; 0 when the pipe fails.
int next_quit_signal(int read_end) {
    unsigned char number = 0;
    for (;;) {
        auto got = ::read(read_end, &number, 1);
        if (got == 1) return number;
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

bool has_argument(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == wanted) return true;
    return false;
}

shell::PageSource built_in_pages(std::string policy) {
    return [policy = std::move(policy)](std::string_view address) -> std::optional<shell::PageFile> {
        auto response = web_assets::respond(address, policy);
        if (!response) return std::nullopt;
        return shell::PageFile{std::move(response->content_type), std::move(response->body),
                               std::move(response->content_security_policy)};
    };
}

}  // namespace

int main(int argc, char** argv) {
    (void)ignore_broken_pipe();
    int quit_pipe[2] = {-1, -1};
    if (::pipe2(quit_pipe, O_CLOEXEC) == 0) {
        quit_pipe_write = quit_pipe[1];
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }

    const auto config = Config::from_env();
    const bool automation = has_argument(argc, argv, "--automation");
    // Never destroyed: command tasks may still wait on the service when the
    // run ends, and the program leaves without waiting for them.
    std::shared_ptr<shell::GtkShell> running;
    const int code = lib::run(config, [&](const shell::AppContext& context)
                                          -> Result<std::shared_ptr<shell::Shell>> {
        auto made = shell::create_gtk_shell(
            context, {.pages = built_in_pages(context.csp),
                      .data_dir = shell::data_dir_path(config),
                      .autostart_file = shell::autostart_file(config),
                      .automation = automation,
                      .console_to_stderr = log::enabled(log::Level::Debug, "web")});
        if (!made) return fail(made.error());
        running = *made;
        spawn_named("lorva-signals", [shell = running.get(), read_end = quit_pipe[0]] {
            if (read_end < 0) return;
            if (next_quit_signal(read_end) != 0) shell->exit(0);
            if (int number = next_quit_signal(read_end)) std::_Exit(128 + number);
        }).detach();
        return std::shared_ptr<shell::Shell>(running);
    });
    std::fflush(nullptr);
    (void)crash::flush();
    std::_Exit(code);
}
