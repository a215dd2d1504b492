// The problem report dialog's state and its send step, apart from the
// drawing. Every opening starts a new generation: an answer (preview or
// send) that arrives after its dialog was closed is dropped, so it never
// changes a dialog opened later.
import { api } from "../../shared/bridge/api";
import type { Vars } from "../../shared/i18n";
import { createStore } from "../../shared/store";
import { accountStore } from "../../shared/stores/account";
import { t } from "../../shared/stores/locale";
import { failureMessage } from "../../shared/stores/serviceErrors";

export type ReportPhase = "writing" | "sending" | "sent" | "rateLimited";

export interface ReportDialog {
  open: boolean;
  report: string;
  doing: string;
  phase: ReportPhase;
  /** Shown under the report field, as a dictionary key with its values. */
  error: { key: string; vars?: Vars } | null;
  ticketId: string;
  /** None until the host's preview arrives. */
  preview: string | null;
}

const CLOSED: ReportDialog = { open: false, report: "", doing: "", phase: "writing", error: null, ticketId: "", preview: null };

export const reportDialogStore = createStore<ReportDialog>(CLOSED);
let generation = 0;

// Nothing comes back only from a shell that lacks the command: nothing was
// sent, and the reason reads as the bridge words a missing command.
export const noAnswerText = () => t("common.notAvailable", { name: "support_send" });

function update(forGeneration: number, patch: Partial<ReportDialog>): void {
  if (forGeneration === generation) reportDialogStore.set((s) => ({ ...s, ...patch }));
}

export function openReport(): void {
  const g = ++generation;
  reportDialogStore.set({ ...CLOSED, open: true });
  void api.supportDiagnostics().then((preview) => update(g, { preview }));
}

export function closeReport(): void {
  generation++;
  reportDialogStore.set(CLOSED);
}

export function editReport(patch: Partial<Pick<ReportDialog, "report" | "doing">>): void {
  update(generation, patch);
}

export async function sendReport(): Promise<void> {
  const s = reportDialogStore.get();
  if (!s.open || s.phase !== "writing" || !accountStore.get().me) return;
  const g = generation;
  if (s.report.trim() === "") {
    update(g, { error: { key: "support.emptyReport" } });
    return;
  }
  update(g, { phase: "sending", error: null });
  let next: Partial<ReportDialog>;
  try {
    const answer = await api.supportSend(s.report, s.doing);
    if (!answer) throw new Error(noAnswerText());
    next = answer.rateLimited === true ? { phase: "rateLimited" } : { phase: "sent", ticketId: typeof answer.id === "string" ? answer.id : "" };
  } catch (err) {
    next = { phase: "writing", error: { key: "support.failed", vars: { message: failureMessage(err) } } };
  }
  update(g, next);
}
