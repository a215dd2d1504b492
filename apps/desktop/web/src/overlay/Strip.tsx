import { useEffect } from "react";
import { useI18n } from "../shared/stores/locale";
import { overlayCommands } from "./commands";
import type { Strip as StripState } from "./reducer";

export const AUDIO_RESTARTED_MS = 4000;

const ERROR_KEYS: Record<string, string> = {
  audio_restarted: "overlay.audioRestarted",
  audio_lost: "overlay.audioLost",
  stt_stalled: "overlay.sttStalled",
  mic_silent: "overlay.micSilent",
  meeting_ended: "overlay.meetingEnded",
  session_unauthorized: "overlay.meetingEnded",
};

export function Strip({ strip, onClear }: { strip: StripState | null; onClear: () => void }) {
  const { t } = useI18n();
  const selfClearing = strip?.kind === "error" && strip.code === "audio_restarted";
  useEffect(() => {
    if (!selfClearing) return;
    const timer = setTimeout(onClear, AUDIO_RESTARTED_MS);
    return () => clearTimeout(timer);
  }, [strip, selfClearing, onClear]);
  if (!strip) return null;

  const upgrade = (
    <button type="button" className="ov-link" data-hit onClick={overlayCommands.upgrade}>
      {t("overlay.upgrade")}
    </button>
  );
  switch (strip.kind) {
    case "reconnecting":
      return (
        <div className="ov-strip ov-strip-warn" data-strip="reconnecting">
          <span className="pulse">{t("overlay.reconnecting")}</span>
        </div>
      );
    case "quota_low":
      return (
        <div className="ov-strip ov-strip-warn" data-strip="quota_low">
          <span>{t("overlay.quotaLow", { n: strip.minutesLeft })}</span>
          {upgrade}
        </div>
      );
    case "quota_over":
      return (
        <div className="ov-strip ov-strip-error" data-strip="quota_over">
          <span>{t("overlay.quotaOver")}</span>
          {upgrade}
        </div>
      );
    case "error": {
      const key = ERROR_KEYS[strip.code];
      const text = key ? t(key) : strip.message ? `${t("overlay.providerError")} · ${strip.message}` : t("overlay.providerError");
      return (
        <div className={`ov-strip ${selfClearing ? "ov-strip-info" : "ov-strip-error"}`} data-strip="error" data-code={strip.code}>
          <span>{text}</span>
          <button type="button" data-hit aria-label={t("common.close")} onClick={onClear}>
            ×
          </button>
        </div>
      );
    }
  }
}
