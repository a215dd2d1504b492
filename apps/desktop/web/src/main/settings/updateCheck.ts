// The update pane's check: an answer of nothing (a shell without the
// command, already reported by the bridge) counts as no update, quietly;
// only an answer that says so is toasted.
import { api } from "../../shared/bridge/api";
import type { UpdateInfo } from "../../shared/bridge/types";
import { t } from "../../shared/stores/locale";
import { showToast, toastError } from "../../shared/stores/toasts";

/** The result to show, or none after a failure. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  let answer: UpdateInfo | undefined;
  try {
    answer = await api.checkUpdate();
  } catch (err) {
    toastError(err);
    return null;
  }
  if (!answer) return { available: false };
  if (answer.available !== true) showToast(t("settings.updates.upToDate"));
  return answer;
}
