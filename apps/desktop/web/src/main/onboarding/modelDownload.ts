// The "model_download" event as the privacy step and the Settings screen
// both read it: progress kept by model, failures toasted, a finished
// download forgotten and the statuses asked again.
import { isObject } from "../../shared/store";
import { t } from "../../shared/stores/locale";
import { failureMessage } from "../../shared/stores/serviceErrors";
import { showToast } from "../../shared/stores/toasts";
import { downloadFraction } from "./rules";

export type Progress = Record<string, number>;

export function onModelDownload(payload: unknown, progress: Progress, refresh: () => void): Progress {
  if (!isObject(payload)) return progress;
  const id = String(payload.id ?? "");
  if (payload.error) showToast(t("settings.ai.downloadFailed", { message: failureMessage(payload.error) }), "error");
  if (payload.done) {
    const { [id]: _gone, ...rest } = progress;
    refresh();
    return rest;
  }
  if (payload.error) return progress;
  return { ...progress, [id]: downloadFraction(Number(payload.receivedBytes) || 0, Number(payload.totalBytes) || 0) };
}
