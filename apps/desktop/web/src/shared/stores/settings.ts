import { errorText, invoke } from "../bridge/ipc";
import { defaultSettings, normaliseSettings, type Settings } from "../model/settings";
import { createStore, removeStorage } from "../store";
import { sendStoredInputDevice } from "./localPrefs";
import { t } from "./locale";
import { showToast } from "./toasts";

export const settingsStore = createStore<Settings>(defaultSettings());
export const settingsLoaded = createStore(false);
/** The error of the last refused load, until a load succeeds. */
export const settingsLoadError = createStore<string | null>(null);

export function applyTheme(theme: unknown): void {
  if (typeof document === "undefined") return;
  const systemLight = globalThis.matchMedia?.("(prefers-color-scheme: light)").matches === true;
  const dark = theme === "dark" || (theme === "auto" && !systemLight);
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

export async function loadSettings(): Promise<Settings> {
  removeStorage("lorva.settings");
  removeStorage("lorva.overlay");
  let value: Settings;
  try {
    value = normaliseSettings(await invoke("get_settings"));
  } catch (err) {
    settingsLoadError.set(errorText(err));
    throw err;
  }
  settingsStore.set(value);
  settingsLoaded.set(true);
  settingsLoadError.set(null);
  applyTheme(value.overlay.theme);
  sendStoredInputDevice();
  return value;
}

// Saves run one at a time and always send the newest value, so a slow or
// failed save never undoes a change made while it was pending. Only when the
// newest value itself is refused does the store go back to what the host
// last accepted. A save the host does not answer within the time limit
// rejects with an error toast and lets the next one go; the next carries the
// whole newest value, so nothing of the hung one is lost, and a late answer
// to it changes nothing.
export const SAVE_TIMEOUT_MS = 10_000;

interface Waiter {
  resolve: (v: Settings) => void;
  reject: (e: unknown) => void;
}
let pending: Waiter[] = [];
let saving = false;
let confirmed: Settings = settingsStore.get();

class SaveTimedOut extends Error {}

function save(value: Settings): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new SaveTimedOut(t("settings.saveNoAnswer", { seconds: SAVE_TIMEOUT_MS / 1000 }))),
      SAVE_TIMEOUT_MS,
    );
    invoke("set_settings", { settings: value })
      .then(() => resolve(), reject)
      .finally(() => clearTimeout(timer));
  });
}

async function pump(): Promise<void> {
  saving = true;
  while (pending.length) {
    const batch = pending;
    pending = [];
    const value = settingsStore.get();
    try {
      await save(value);
      confirmed = value;
      for (const w of batch) w.resolve(value);
    } catch (err) {
      const timedOut = err instanceof SaveTimedOut;
      if (timedOut) showToast(t("toast.error", { message: errorText(err) }), "error");
      if (pending.length) {
        if (timedOut) for (const w of batch) w.reject(err);
        else pending = [...batch, ...pending]; // the next save carries these changes too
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
