// Saving and deleting the user's own provider keys, apart from the drawing:
// the guards run before anything is sent.
import { api } from "../../shared/bridge/api";
import type { ByokProvider } from "../../shared/bridge/types";
import { accountStore } from "../../shared/stores/account";
import { t } from "../../shared/stores/locale";
import { showToast, toastError } from "../../shared/stores/toasts";
import { providerName } from "./rules";

/** Why a key cannot be sent (a dictionary key), or none. */
export function keyGuard(signedIn: boolean, text: string): string | null {
  if (!signedIn) return "settings.byok.signInFirst";
  if (text.trim() === "") return "settings.byok.emptyKey";
  return null;
}

/** Resolves true when the key was stored, so the editor closes. */
export async function saveKey(provider: ByokProvider, text: string, refresh: () => Promise<unknown>): Promise<boolean> {
  const refused = keyGuard(accountStore.get().me !== null, text);
  if (refused) {
    showToast(t(refused), "error");
    return false;
  }
  try {
    await api.byokSetKey(provider, text.trim());
  } catch (err) {
    toastError(err);
    return false;
  }
  await refresh();
  showToast(t("settings.byok.saved", { provider: providerName(provider) }));
  return true;
}

export async function deleteKey(
  provider: ByokProvider,
  refresh: () => Promise<unknown>,
  confirm: (text: string) => boolean = (text) => globalThis.confirm(text),
): Promise<void> {
  if (!confirm(t("settings.byok.confirmDelete", { provider: providerName(provider) }))) return;
  try {
    await api.byokDeleteKey(provider);
  } catch (err) {
    toastError(err);
    return;
  }
  await refresh();
  showToast(t("settings.byok.deleted", { provider: providerName(provider) }));
}
