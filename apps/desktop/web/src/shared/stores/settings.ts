import { invoke } from "../bridge/ipc";
import type { Features } from "../bridge/types";
import { createStore, isObject, removeStorage } from "../store";
import { sendStoredInputDevice } from "./localPrefs";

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

export const settingsStore = createStore<Settings>(defaultSettings());
export const settingsLoaded = createStore(false);

export function applyTheme(theme: unknown): void {
  if (typeof document === "undefined") return;
  const systemLight = globalThis.matchMedia?.("(prefers-color-scheme: light)").matches === true;
  const dark = theme === "dark" || (theme === "auto" && !systemLight);
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

export async function loadSettings(): Promise<Settings> {
  removeStorage("lorva.settings");
  removeStorage("lorva.overlay");
  const value = normaliseSettings(await invoke("get_settings"));
  settingsStore.set(value);
  settingsLoaded.set(true);
  applyTheme(value.overlay.theme);
  sendStoredInputDevice();
  return value;
}

// Saves run one at a time and always send the newest value, so a slow or
// failed save never undoes a change made while it was pending. Only when the
// newest value itself is refused does the store go back to what the host
// last accepted.
interface Waiter {
  resolve: (v: Settings) => void;
  reject: (e: unknown) => void;
}
let pending: Waiter[] = [];
let saving = false;
let confirmed: Settings = settingsStore.get();

async function pump(): Promise<void> {
  saving = true;
  while (pending.length) {
    const batch = pending;
    pending = [];
    const value = settingsStore.get();
    try {
      await invoke("set_settings", { settings: value });
      confirmed = value;
      for (const w of batch) w.resolve(value);
    } catch (err) {
      if (pending.length) {
        pending = [...batch, ...pending]; // the next save carries these changes too
        continue;
      }
      settingsStore.set(confirmed);
      for (const w of batch) w.reject(err);
    }
  }
  saving = false;
}

export function updateSettings(patch: Partial<Settings> | ((s: Settings) => Settings)): Promise<Settings> {
  const current = settingsStore.get();
  if (!saving && pending.length === 0) confirmed = current;
  const next = normaliseSettings(typeof patch === "function" ? patch(current) : { ...current, ...patch });
  settingsStore.set(next);
  const done = new Promise<Settings>((resolve, reject) => pending.push({ resolve, reject }));
  if (!saving) void pump();
  return done;
}

export function updateOverlay(patch: Partial<Settings["overlay"]>): Promise<Settings> {
  return updateSettings((s) => ({ ...s, overlay: { ...s.overlay, ...patch } }));
}
