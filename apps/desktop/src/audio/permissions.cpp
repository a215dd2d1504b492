#include "lorva/audio/permissions.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "lorva/log.hpp"
#include "lorva/thread.hpp"
#include "lorva_capture.h"

extern char** environ;

namespace lorva::audio {
namespace {

constexpr std::string_view kTarget = "audio::permissions";

PermissionState state_of(int32_t code) {
    switch (code) {
        case 0: return PermissionState::Granted;
        case 1: return PermissionState::Denied;
        default: return PermissionState::Unknown;
    }
}

}  // namespace

PermissionsStatus query_permissions() {
    PermissionsStatus status;
    status.microphone = state_of(lorva_mic_authorization());
    status.system_audio = lorva_screen_preflight() == 1 ? PermissionState::Granted : state_of(lorva_capture_probe());
    return status;
}

void request_microphone_permission() { lorva_mic_request(); }

Status launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("nothing to start");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The program must not inherit what this one did to its signals.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(std::strerror(rc));
    // A settings window runs as long as the user keeps it open; its exit is
    // collected so that it leaves no zombie. The thread ends with the child.
    spawn_named("lorva-reap", [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Status open_permission_settings(std::string_view kind, const Launcher& launch) {
    if (kind != "microphone" && kind != "system_audio" && kind != "systemAudio" && kind != "screenAudio")
        return fail("unknown permission kind '" + std::string(kind) + "' (expected microphone|system_audio)");
    auto gnome = launch({"gnome-control-center", "sound"});
    if (gnome) return {};
    auto pavucontrol = launch({"pavucontrol"});
    if (pavucontrol) return {};
    log::warn(kTarget, "no sound settings program",
              {{"gnome_control_center", gnome.error()}, {"pavucontrol", pavucontrol.error()}});
    return fail("cannot open the sound settings: gnome-control-center (" + gnome.error() + ") and pavucontrol (" +
                pavucontrol.error() + ") could not be started");
}

}  // namespace lorva::audio
