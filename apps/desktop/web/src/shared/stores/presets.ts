// The user's presets as the service returned them: loaded for each account
// that signs in, dropped at sign-out; saves and deletes keep the list current
// without reloading.
import { api } from "../bridge/api";
import type { Preset } from "../bridge/types";
import { createStore } from "../store";
import { onAccountChange } from "./accountChange";
import { t } from "./locale";
import { failureMessage } from "./serviceErrors";

export interface PresetsState {
  list: Preset[];
  loaded: boolean;
  /** Why the last load failed, for people; null after a load that succeeded. */
  error: string | null;
}

const initial: PresetsState = { list: [], loaded: false, error: null };
export const presetsStore = createStore<PresetsState>(initial);

/** The list after a save answered with `saved`: it replaces the entry with its id or is appended. */
export function withSaved(list: Preset[], saved: Preset): Preset[] {
  return list.some((p) => p.id === saved.id) ? list.map((p) => (p.id === saved.id ? saved : p)) : [...list, saved];
}

// Each load or drop starts a new generation: a list that arrives after the
// account changed belongs to the previous one.
let generation = 0;

export const presets = {
  /** Rejects when the list could not be had; the store then holds none, and why. */
  async load(): Promise<void> {
    const gen = ++generation;
    let list: Preset[];
    try {
      list = await api.presetsList();
    } catch (err) {
      if (gen === generation) presetsStore.set({ ...initial, error: failureMessage(err) });
      throw err;
    }
    if (gen === generation) presetsStore.set({ list, loaded: true, error: null });
  },
  clear(): void {
    generation++;
    presetsStore.set(initial);
  },
  // The host always answers a save with the stored preset and its id. An
  // empty answer comes only from a shell without the command: nothing was
  // stored, so nothing is added.
  async save(preset: Preset): Promise<Preset> {
    const saved = await api.presetsSave(preset);
    if (!saved || typeof saved !== "object" || !saved.id) throw new Error(t("context.notStored"));
    presetsStore.set((s) => ({ ...s, list: withSaved(s.list, saved) }));
    return saved;
  },
  async delete(id: string): Promise<void> {
    await api.presetsDelete(id);
    presetsStore.set((s) => ({ ...s, list: s.list.filter((p) => p.id !== id) }));
  },
};

/**
 * Loads the presets whenever another account signs in and drops them when
 * the user signs out; returns the function that stops following.
 */
export function followAccount(): () => void {
  return onAccountChange((email) => {
    if (email === null) presets.clear();
    else presets.load().catch(() => {});
  });
}
