import { invoke } from "../bridge/ipc";
import { persistedStore } from "../store";

export interface LocalPrefs {
  inputDevice: string;
  outputDevice: string;
  stealth: boolean;
}

export const localPrefs = persistedStore<LocalPrefs>("lorva.local", { inputDevice: "", outputDevice: "", stealth: false });

function sendInputDevice(device: string): void {
  invoke("set_input_device", { device }).catch(() => {}); // the page keeps showing the choice
}

export function setLocalPrefs(patch: Partial<LocalPrefs>): void {
  localPrefs.set((p) => ({ ...p, ...patch }));
  if ("inputDevice" in patch) sendInputDevice(patch.inputDevice ?? "");
}

// The host keeps the chosen microphone in memory only: tell it again at load.
export function sendStoredInputDevice(): void {
  const device = localPrefs.get().inputDevice;
  if (device) sendInputDevice(device);
}
