import { useEffect, useState } from "react";
import { useStore } from "../../shared/store";
import { history, historyStore } from "../../shared/stores/history";
import { useI18n } from "../../shared/stores/locale";
import { showToast } from "../../shared/stores/toasts";
import { HistoryColumn } from "./HistoryColumn";
import { MeetingView } from "./MeetingView";

export function HistoryScreen({ param }: { param: string | null }) {
  const { t } = useI18n();
  const record = useStore(historyStore, (s) => s.record);
  const recordLoading = useStore(historyStore, (s) => s.recordLoading);
  const [busy, setBusy] = useState(false);

  // entered without a meeting to show, it opens on the newest
  useEffect(() => {
    void history.loadList(false, param === null);
  }, []);
  useEffect(() => {
    if (param !== null) void history.select(param);
  }, [param]);

  // Failures raise no toast of their own; the busy flag ends either way.
  const guarded = (question: string, run: () => Promise<void>, done: string) => {
    if (!window.confirm(question)) return;
    setBusy(true);
    run()
      .then(() => showToast(done), () => {})
      .finally(() => setBusy(false));
  };
  const clear = () => guarded(t("history.clearConfirm"), history.clear, t("history.cleared"));
  const remove = (id: string) => guarded(t("history.deleteConfirm"), () => history.delete(id), t("history.deleted"));

  return (
    <section data-screen-view="history" className="flex min-h-[480px] flex-1 gap-6">
      <h1 className="sr-only">{t("history.title")}</h1>
      <HistoryColumn busy={busy} onClear={clear} />
      <div className="scroll min-w-0 flex-1 overflow-y-auto">
        {recordLoading ? (
          <p className="flex h-full items-center justify-center text-sm text-dim">{t("common.loading")}</p>
        ) : record ? (
          <MeetingView key={record.id} record={record} busy={busy} onDelete={() => remove(record.id)} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
            <p className="text-base font-semibold">{t("history.empty")}</p>
            <p className="text-sm text-dim">{t("history.emptyHint")}</p>
          </div>
        )}
      </div>
    </section>
  );
}
