// The two emitters every part of the application uses to tell the windows
// about the session: the state text (with the tray title beside it) and the
// errors shown to the user (remembered in the ring of the last ten).
//
// Threads: any thread. Neither waits for the windows (the shell posts the
// events); emit_error takes the error ring's lock for a moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/core/events.hpp"
#include "lorva/error.hpp"

namespace lorva::lib {

class App;

// The payload of "error": {"code", "message", "retryable"}.
struct ErrorEv {
    std::string code;
    std::string message;
    bool retryable = false;
};
nlohmann::ordered_json to_json(const ErrorEv& error);

// Codes of the errors about the account rather than a session: a call found
// the session expired (the pages show the sign-in), and another account's
// meetings could not be removed.
inline constexpr std::string_view kSessionExpiredCode = "session_expired";
inline constexpr std::string_view kHistoryNotClearedCode = "history_not_cleared";

// "idle", "connecting", "listening" (or "paused"), "reconnecting", "stopped".
std::string_view state_text(SessionState state, bool paused);

// The tray title that goes with a state text: "● Lorva" while listening,
// "‖ Lorva" while paused, "… Lorva" while (re)connecting, none otherwise.
std::optional<std::string> tray_title(std::string_view state);

// Emits "state" with {"state": state} and sets the title of the tray "main";
// failures are ignored.
void emit_state(App& app, std::string_view state);

// Remembers the error in the ring (its code sanitised, or "unknown") when
// the state exists, then emits "error" with the error as given.
Status emit_error(App& app, const ErrorEv& error);

}  // namespace lorva::lib
