// The catalogue of usage events, one sender per event, so that no caller
// builds an event name or a property key by hand. Base properties
// ("platform", "app_version", "plan") and the sender's identity are added by
// the client.
#pragma once

#include "lorva/telemetry/telemetry.hpp"

#include <cstdint>
#include <string_view>

namespace lorva::telemetry::events {

// The languages and preset choice of one meeting.
struct MeetingLangs {
    std::string_view target_lang;
    std::string_view source_lang;  // "auto" when none was chosen
    bool preset_used = false;
};

struct MeetingTotals {
    std::int64_t duration_sec = 0;
    std::int64_t utterances = 0;
    std::int64_t suggestions_shown = 0;
    std::int64_t suggestions_accepted = 0;
};

enum class SignInMethod { Code, Google, Apple };
enum class Permission { Mic, SystemAudio };

void app_installed(const Telemetry& t);
void app_launched(const Telemetry& t, bool first_run);
void first_session_started(const Telemetry& t, const MeetingLangs& langs);
void session_started(const Telemetry& t, const MeetingLangs& langs);
void first_transcript(const Telemetry& t, const MeetingLangs& langs);
void quota_warning(const Telemetry& t, std::int64_t minutes_left);
void quota_exceeded(const Telemetry& t);
void session_ended(const Telemetry& t, const MeetingLangs& langs, const MeetingTotals& totals);
void sign_in_completed(const Telemetry& t, SignInMethod method);
void permission_granted(const Telemetry& t, Permission kind);
// level_db is rounded to one decimal place, halves away from zero.
void sound_test_result(const Telemetry& t, bool ok, double level_db, std::string_view phase);
void upgrade_clicked(const Telemetry& t, std::string_view surface);
// A fatal error of the native side; reason is the payload kind.
Props app_crash_panic_props(std::string_view payload_kind);
// An error a page reported: its sanitised kind, name and location, with the
// page's own properties written over them.
void app_crash_ui(const Telemetry& t, std::string_view kind, std::string_view error_code, std::string_view reason,
                  const Props& page_props);

}  // namespace lorva::telemetry::events
