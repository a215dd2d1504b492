import { t } from "./locale";

// Session errors: which are shown, with which text, and what the banner offers.
// An expired session shows as the sign-in (the account store's), not as a banner.
export const QUIET_CODES = new Set(["audio_restarted", "translate_failed", "suggest_failed", "session_expired"]);

export const KNOWN_CODES = new Set([
  "audio_lost",
  "stt_stalled",
  "stt_failed",
  "mic_silent",
  "meeting_ended",
  "session_unauthorized",
  "quota_exceeded",
  "byok_key_missing",
  "translate_failed",
  "suggest_failed",
  "audio_restarted",
  "call_silent",
]);

// The host's own name for a missing provider key.
const ALIASES: Record<string, string> = { byok_key_required: "byok_key_missing" };

export const RUNNING_STATES = new Set(["listening", "connecting", "paused", "reconnecting"]);
export const isSessionActive = (engine: string) => RUNNING_STATES.has(engine);

export function errorTextKey(code: string): string {
  const known = ALIASES[code] ?? code;
  return KNOWN_CODES.has(known) ? `errors.codes.${known}` : "errors.codes.unknown";
}

/** The banner's text: the code's own text, or the generic one with the message (the code when there is none). */
export function sessionErrorText(code: string, message: string): string {
  return t(errorTextKey(code), { message: message || code });
}

export type ErrorAction = "retry" | "upgrade" | "byok" | "microphone" | "none";

export function errorAction(code: string, retryable: boolean, running: boolean): ErrorAction {
  switch (ALIASES[code] ?? code) {
    case "quota_exceeded":
      return "upgrade";
    case "byok_key_missing":
      return "byok";
    case "mic_silent":
      return "microphone";
    case "meeting_ended":
    case "session_unauthorized":
      return running ? "none" : "retry";
    default:
      return retryable && !running ? "retry" : "none";
  }
}
