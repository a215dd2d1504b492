// The fatal-error handlers: std::terminate (uncaught exceptions) and the
// fatal signals.
#include "client.hpp"

#include "lorva/log.hpp"
#include "lorva/logfile/logfile.hpp"
#include "lorva/telemetry/events.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <typeinfo>

namespace lorva::crash {
namespace {

constexpr std::string_view kTarget = "crash";
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminating{false};
thread_local bool t_terminating = false;

std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
int g_record_fd = -1;
std::atomic<bool> g_installed{false};

// The kind of the payload, never the payload itself.
std::string payload_kind(const std::exception_ptr& current) {
    if (!current) return "other";
    try {
        std::rethrow_exception(current);
    } catch (const char*) {
        return "str";
    } catch (const std::string&) {
        return "string";
    } catch (const std::exception&) {
        return "string";
    } catch (...) {
        return "other";
    }
}

// Where the program failed: the exception's type (a name from the program,
// free of user data), or "std::terminate" when there is no exception.
std::string location_of_current_exception() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "std::terminate";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return out;
}

void report_fatal(const std::string& location, const std::string& kind) {
    log::error(kTarget, "panic", {{"location", location}, {"payload_type", kind}});
    CrashEvent event;
    event.level = "fatal";
    event.exceptions.push_back({"panic", "panic at " + location + " (payload: " + kind + ")", stack_frames()});
    event.tags = {{"lorva_scrubbed", "1"}, {"location", location}};
    auto client = current_client();
    if (client) client->capture(std::move(event));
    if (const auto* usage = telemetry::global()) {
        // Skipped when this thread crashed inside the usage-event client:
        // waiting for its own lock would hang the crash handler.
        if (!usage->capture_and_flush_on_crash(telemetry::Event::AppCrash,
                                               telemetry::events::app_crash_panic_props(kind)))
            log::warn(kTarget, "crash: usage event skipped, the client was busy on this thread");
    }
    if (client) client->flush(std::chrono::seconds(2));
}

[[noreturn]] void on_terminate() {
    if (t_terminating) std::abort();  // the handler itself failed
    t_terminating = true;
    if (g_terminating.exchange(true)) {
        // Another thread is reporting and will end the process.
        for (;;) pause();
    }
    try {
        auto current = std::current_exception();
        report_fatal(location_of_current_exception(), payload_kind(current));
    } catch (...) {
    }
    g_fatal_reported = true;
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

std::size_t slot_of(int sig) {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        if (kFatalSignals[i] == sig) return i;
    return 0;
}

// Async-signal-safe: writes "signal <n> <unix seconds>\n" with pwrite.
void write_record(int sig) {
    char buf[64];
    char digits[24];
    std::size_t len = 0;
    auto put = [&](const char* s) {
        while (*s && len < sizeof buf) buf[len++] = *s++;
    };
    auto put_number = [&](long long n) {
        int d = 0;
        if (n <= 0) digits[d++] = '0';
        while (n > 0 && d < 23) {
            digits[d++] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        while (d > 0 && len < sizeof buf) buf[len++] = digits[--d];
    };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    put("signal ");
    put_number(sig);
    put(" ");
    put_number(now.tv_sec);
    put("\n");
    if (pwrite(g_record_fd, buf, len, 0) == static_cast<ssize_t>(len)) {
        (void)ftruncate(g_record_fd, static_cast<off_t>(len));
        (void)fdatasync(g_record_fd);
    }
}

void on_signal(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    if (g_record_fd >= 0 && !g_fatal_reported.exchange(true)) write_record(sig);
    const struct sigaction& previous = g_previous_actions[slot_of(sig)];
    sigaction(sig, &previous, nullptr);
    errno = saved_errno;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // Delivered with the default action once this handler returns (or
        // again by the faulting instruction).
        raise(sig);
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
}

void install_signal_handlers() {
    // A stack of its own lets the handler run after a stack overflow (on the
    // thread that installs it).
    static std::array<char, 64 * 1024> alt_stack;
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
}

}  // namespace

void install_panic_hook(const Config& config) {
    if (g_installed.exchange(true)) return;
    auto dir = state_dir();
    if (!dir) dir = logfile::default_dir(config);
    if (dir) {
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        g_record_fd = ::open(record_path(*dir).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    }
    g_previous_terminate = std::set_terminate(&on_terminate);
    install_signal_handlers();
}

}  // namespace lorva::crash
