import type { Features } from "../bridge/types";
import { isObject } from "../store";

// The settings record as the pages see it, its defaults and the merge of a
// host answer over them. Plain data: the store and the saves live in
// stores/settings.ts.
export type Theme = "dark" | "light" | "auto";

export interface Settings {
  languages: { source: string; target: string; [k: string]: unknown };
  overlay: { opacity: number; fontSize: number; theme: Theme; [k: string]: unknown };
  features: Features;
  ai: { sttMode: string; [k: string]: unknown };
  privacy: { sendTranscriptForSummary: boolean; telemetry: boolean; [k: string]: unknown };
  callDetection: "off" | "ask" | "auto";
  autostart: boolean;
  [k: string]: unknown;
}

export const DEFAULT_FEATURES: Features = {
  transcript: true,
  translation: true,
  prompter: true,
  prompterAuto: true,
  recording: true,
};

export const OVERLAY_DEFAULTS = { opacity: 85, fontSize: 15, theme: "dark" as Theme };

export function defaultSettings(): Settings {
  return {
    languages: { source: "", target: "ru" },
    overlay: { ...OVERLAY_DEFAULTS },
    features: { ...DEFAULT_FEATURES },
    ai: { sttMode: "auto" },
    privacy: { sendTranscriptForSummary: true, telemetry: true },
    callDetection: "ask",
    autostart: false,
  };
}

const MERGED_GROUPS = ["languages", "overlay", "ai", "privacy"] as const;

// Keys the pages do not know pass through untouched: dropping them would
// erase the host's values on the next save.
export function normaliseSettings(given: unknown): Settings {
  const d = defaultSettings();
  if (!isObject(given)) return d;
  const out: Record<string, unknown> = { ...d, ...given };
  for (const g of MERGED_GROUPS) out[g] = { ...d[g], ...(isObject(given[g]) ? given[g] : {}) };
  for (const g of ["features", "callDetection", "autostart"] as const) out[g] = given[g] ?? d[g];
  return out as Settings;
}
