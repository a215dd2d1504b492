/*
 * Gives the app's usage events their property names and values, then hands them to
 * Telemetry::capture. Properties are added through Props::insert or tag, which drop a key or value
 * they do not accept, so an event can go out with fewer properties than were set here.
 * meeting_props and app_crash_panic_props build properties without sending.
 */
#include "lorva/telemetry/events.hpp"

#include <cmath>

namespace lorva::telemetry::events {
namespace {

// Shared by the session events and the first transcript, so they carry the same language keys.
// Text is cleaned on insertion: "pt-BR" is stored as "pt-br".
Props meeting_props(const MeetingLangs& langs) {
    Props p;
    p.insert("target_lang", PropValue(langs.target_lang));
    p.insert("source_lang", PropValue(langs.source_lang));
    p.insert("preset_used", PropValue(langs.preset_used));
    return p;
}

}  // namespace

void app_installed(const Telemetry& t) { t.capture(Event::AppInstalled, {}); }

void app_launched(const Telemetry& t, bool first_run) {
    Props p;
    p.insert("first_run", PropValue(first_run));
    t.capture(Event::AppLaunched, std::move(p));
}

void first_session_started(const Telemetry& t, const MeetingLangs& langs) {
    t.capture(Event::FirstSessionStarted, meeting_props(langs));
}

void session_started(const Telemetry& t, const MeetingLangs& langs) {
    t.capture(Event::SessionStarted, meeting_props(langs));
}

void first_transcript(const Telemetry& t, const MeetingLangs& langs) {
    t.capture(Event::FirstTranscript, meeting_props(langs));
}

void quota_warning(const Telemetry& t, std::int64_t minutes_left) {
    Props p;
    p.insert("minutes_left", PropValue(minutes_left));
    t.capture(Event::QuotaWarning, std::move(p));
}

void quota_exceeded(const Telemetry& t) { t.capture(Event::QuotaExceeded, {}); }

void session_ended(const Telemetry& t, const MeetingLangs& langs, const MeetingTotals& totals) {
    Props p = meeting_props(langs);
    p.insert("duration_sec", PropValue(totals.duration_sec));
    p.insert("utterances", PropValue(totals.utterances));
    p.insert("suggestions_shown", PropValue(totals.suggestions_shown));
    p.insert("suggestions_accepted", PropValue(totals.suggestions_accepted));
    t.capture(Event::SessionEnded, std::move(p));
}

void sign_in_completed(const Telemetry& t, SignInMethod method) {
    // Any method other than Code and Google is reported as "apple", so a new enum value needs its
    // own branch here.
    const char* name = method == SignInMethod::Code ? "code" : method == SignInMethod::Google ? "google" : "apple";
    t.capture(Event::SignInCompleted, Props{}.tag("method", name));
}

void permission_granted(const Telemetry& t, Permission kind) {
    Props p;
    p.insert("kind", PropValue(kind == Permission::Mic ? "mic" : "system_audio"));
    // Constant, so this function must be called just for permissions that were granted.
    p.insert("granted", PropValue(true));
    t.capture(Event::PermissionGranted, std::move(p));
}

void sound_test_result(const Telemetry& t, bool ok, double level_db, std::string_view phase) {
    Props p;
    p.insert("ok", PropValue(ok));
    // Keeps one decimal: -23.456 becomes -234.56, then -235, then -23.5. A NaN or infinite level
    // is dropped by insert, and the event goes out without it.
    p.insert("level_db", PropValue(std::round(level_db * 10.0) / 10.0));  // std::round: halves away from zero
    // The phase travels under "reason", because "phase" is not an allowlisted key.
    p.insert("reason", PropValue(phase));
    t.capture(Event::SoundTestResult, std::move(p));
}

void upgrade_clicked(const Telemetry& t, std::string_view surface) {
    t.capture(Event::UpgradeClicked, Props{}.tag("surface", surface));
}

// Returns the properties instead of sending them, because report_fatal passes them to
// capture_and_flush_on_crash.
Props app_crash_panic_props(std::string_view payload_kind) {
    return Props{}.tag("kind", "panic").tag("reason", payload_kind);
}

void app_crash_ui(const Telemetry& t, std::string_view kind, std::string_view error_code, std::string_view reason,
                  const Props& page_props) {
    Props p = Props{}.tag("kind", kind).tag("error_code", error_code).tag("reason", reason);
    // The page's properties are merged last, so a "kind" or "reason" among them replaces the one
    // set above.
    t.capture(Event::AppCrash, p.merged(page_props));
}

}  // namespace lorva::telemetry::events
