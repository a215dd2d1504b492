import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useStore } from "../../shared/store";
import { accountStore } from "../../shared/stores/account";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore } from "../../shared/stores/settings";
import { Button, Field, Panel, TextArea } from "../../shared/ui/kit";
import { SUPPORT_EMAIL } from "../../shared/pageConfig";
import { closeReport, editReport, reportDialogStore, sendReport } from "./reportDialog";

const ITEMS = ["app", "session", "errors", "audio", "settings", "log"] as const;
const FOCUSABLE = "button:not([disabled]), textarea:not([disabled]), input:not([disabled]), summary, a[href]";

// Tab and Shift+Tab go round the dialog's controls: the page behind it is
// out of reach while it is open.
function keepTabInside(dialog: HTMLElement, e: KeyboardEvent): void {
  const controls = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const first = controls[0];
  const last = controls.at(-1);
  if (!first || !last) return;
  const active = document.activeElement as HTMLElement | null;
  let target: HTMLElement | null = null;
  if (!active || !controls.includes(active)) target = e.shiftKey ? last : first;
  else if (e.shiftKey && active === first) target = last;
  else if (!e.shiftKey && active === last) target = first;
  if (!target) return;
  e.preventDefault();
  target.focus();
}

function Attached({ preview }: { preview: string | null }) {
  const { t } = useI18n();
  const telemetry = useStore(settingsStore, (s) => s.privacy.telemetry);
  return (
    <Panel padding="sm" className="flex flex-col gap-2 text-xs">
      <span className="font-semibold">{t("support.attached")}</span>
      <ul className="list-disc pl-5 text-mute">
        {ITEMS.map((item) => (
          <li key={item}>{t(`support.items.${item}`)}</li>
        ))}
      </ul>
      <p className="text-mute">{t("support.noContent")}</p>
      {!telemetry && <p data-testid="telemetry-off" className="text-mute">{t("support.telemetryOff")}</p>}
      <details>
        <summary className="cursor-pointer font-semibold">{t("support.preview")}</summary>
        <pre data-testid="report-preview" className="scroll mt-2 max-h-[192px] overflow-y-auto font-mono text-[11px] whitespace-pre-wrap break-words">
          {preview === null ? t("support.previewLoading") : preview || t("support.previewEmpty")}
        </pre>
      </details>
    </Panel>
  );
}

export function ReportDialogView() {
  const { t } = useI18n();
  const d = useStore(reportDialogStore);
  const me = useStore(accountStore, (a) => a.me);
  const dialog = useRef<HTMLDivElement>(null);
  const shownPhase = useRef(d.phase);

  useEffect(() => {
    if (!d.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeReport();
      else if (e.key === "Tab" && dialog.current) keepTabInside(dialog.current, e);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [d.open]);

  // the control that had focus is gone or was disabled: focus moves on with the phase
  useEffect(() => {
    const was = shownPhase.current;
    shownPhase.current = d.phase;
    const focus = (id: string) => dialog.current?.querySelector<HTMLElement>(`#${id}`)?.focus();
    if (d.phase === "sent" || d.phase === "rateLimited") focus("report-close");
    else if (d.phase === "writing" && was === "sending") focus("report-what");
  }, [d.phase]);

  if (!d.open) return null;
  const sending = d.phase === "sending";
  const finished = d.phase === "sent" || d.phase === "rateLimited";
  // drawn on the page's body: no ancestor's stacking or filter can clip the
  // backdrop. The title and the buttons stay; what lies between them scrolls
  // when the window is too low for it.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div ref={dialog} role="dialog" aria-modal="true" aria-labelledby="report-title" className="glass-float flex max-h-full w-[560px] flex-col gap-4 p-6">
        <h2 id="report-title" className="text-lg font-bold">
          {t("support.title")}
        </h2>
        <div className="scroll -mx-2 flex min-h-0 flex-col gap-4 overflow-y-auto px-2">
          {d.phase === "sent" && (
            <div role="status" className="flex flex-col gap-1 text-sm">
              <p>{me?.email ? t("support.sent", { email: me.email }) : t("support.sentNoEmail")}</p>
              {d.ticketId && <p className="text-mute">{t("support.ticket", { id: d.ticketId })}</p>}
            </div>
          )}
          {d.phase === "rateLimited" && (
            <p role="status" className="text-sm">
              {t("support.rateLimited", { email: SUPPORT_EMAIL })}
            </p>
          )}
          {!finished && (
            <>
              <Field label={t("support.what")} htmlFor="report-what" error={d.error ? t(d.error.key, d.error.vars) : undefined}>
                <TextArea
                  id="report-what"
                  autoFocus
                  placeholder={t("support.whatPlaceholder")}
                  disabled={sending}
                  value={d.report}
                  onChange={(e) => editReport({ report: e.target.value })}
                />
              </Field>
              <Field label={t("support.doing")} hint={t("support.doingHint")} htmlFor="report-doing">
                <TextArea
                  id="report-doing"
                  className="min-h-[56px]"
                  placeholder={t("support.doingPlaceholder")}
                  disabled={sending}
                  value={d.doing}
                  onChange={(e) => editReport({ doing: e.target.value })}
                />
              </Field>
              <Attached preview={d.preview} />
              {!me && <p className="text-sm text-warn">{t("support.signIn")}</p>}
            </>
          )}
        </div>
        <div className="flex flex-none justify-end gap-2">
          <Button id="report-close" size="sm" variant="ghost" disabled={sending} onClick={closeReport}>
            {t(finished ? "support.close" : "support.cancel")}
          </Button>
          {!finished && (
            <Button size="sm" disabled={sending || !me} onClick={() => void sendReport()}>
              {t(sending ? "support.sending" : "support.send")}
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
