// Stored settings changed from this screen: the store rolls a refused save
// back; the screen says why.
import type { Settings } from "../../shared/model/settings";
import { updateOverlay, updateSettings } from "../../shared/stores/settings";
import { toastError } from "../../shared/stores/toasts";

export function saveSettings(patch: (s: Settings) => Settings): void {
  updateSettings(patch).catch(toastError);
}

export function saveOverlay(patch: Partial<Settings["overlay"]>): void {
  updateOverlay(patch).catch(toastError);
}
