import { createStore } from "../store";
import { t } from "./locale";
import { failureMessage } from "./serviceErrors";

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "error";
}

export const TOAST_MS = 3500;
export const toastsStore = createStore<Toast[]>([]);
let nextId = 1;

// A new toast replaces an older one with the same text and runs its own time.
export function showToast(text: string, kind: Toast["kind"] = "info", durationMs = TOAST_MS): number {
  const id = nextId++;
  toastsStore.set((list) => [...list.filter((x) => x.text !== text), { id, text, kind }]);
  setTimeout(() => dismissToast(id), durationMs);
  return id;
}

export function dismissToast(id: number): void {
  toastsStore.set((list) => (list.some((x) => x.id === id) ? list.filter((x) => x.id !== id) : list));
}

/** What the pages show for a command the shell does not have: an info toast. */
export function showNotAvailable(name: string): void {
  showToast(t("common.notAvailable", { name }), "info");
}

/** A failure as an error toast: `toast.error` with the error's text for people. */
export function toastError(err: unknown): void {
  showToast(t("toast.error", { message: failureMessage(err) }), "error");
}
