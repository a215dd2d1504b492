import { formatClock, formatClockMs, langPair, localDateTime } from "../../shared/format";
import { useStore } from "../../shared/store";
import { history, historyStore } from "../../shared/stores/history";
import { useI18n } from "../../shared/stores/locale";
import { Button } from "../../shared/ui/kit";

const ITEM = "flex w-full flex-col gap-0.5 rounded-btn px-3 py-2 text-left text-[13px]";
const itemClass = (selected: boolean) => `${ITEM} ${selected ? "bg-ink/10" : "hover:bg-ink/5"}`;
const CUT = "truncate";

export function HistoryColumn({ busy, onClear }: { busy: boolean; onClear: () => void }) {
  const { t, locale } = useI18n();
  const s = useStore(historyStore);
  const searching = s.query.trim() !== "";
  return (
    <aside className="flex w-[280px] flex-none flex-col gap-2">
      <input
        type="search"
        aria-label={t("history.search")}
        placeholder={t("history.search")}
        value={s.query}
        onChange={(e) => history.search(e.target.value)}
        className="h-9 w-full rounded-btn border border-line bg-ink/10 px-3 text-sm text-ink outline-none focus:border-accent"
      />
      <div className="scroll flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto" data-history-list>
        {searching ? (
          s.hits === null ? (
            s.searching && <p className="px-3 text-sm text-dim">{t("common.loading")}</p>
          ) : s.hits.length === 0 ? (
            <p className="px-3 text-sm text-dim">{t("history.noMatches")}</p>
          ) : (
            s.hits.map((h) => (
              <button
                key={`${h.meetingId}/${h.utteranceId}`}
                type="button"
                data-hit={h.meetingId}
                aria-current={h.meetingId === s.selectedId || undefined}
                className={itemClass(h.meetingId === s.selectedId)}
                onClick={() => void history.select(h.meetingId)}
              >
                <span className="text-dim">
                  {localDateTime(h.startedAt, locale)} · {formatClockMs(h.tStartMs)} ·{" "}
                  {h.channel === "mic" ? t("history.you") : t("history.counterpart")}
                </span>
                <span className={CUT}>{h.original}</span>
                {h.translation && <span className={`${CUT} text-dim`}>{h.translation}</span>}
              </button>
            ))
          )
        ) : s.list.length === 0 ? (
          <p className="px-3 text-sm text-dim">{s.listLoading ? t("common.loading") : t("history.empty")}</p>
        ) : (
          <>
            {s.list.map((m) => (
              <button
                key={m.id}
                type="button"
                data-meeting={m.id}
                aria-current={m.id === s.selectedId || undefined}
                className={itemClass(m.id === s.selectedId)}
                onClick={() => void history.select(m.id)}
              >
                <span className="font-semibold">{localDateTime(m.startedAt, locale)}</span>
                <span className="text-mute">
                  {formatClock(m.durationSec)} · {langPair(m.langs.source, m.langs.target)} · {m.presetName || t("history.noPreset")}
                </span>
                {m.firstLine && <span className={`${CUT} text-dim`}>{m.firstLine}</span>}
              </button>
            ))}
            {s.hasMore && (
              <Button size="sm" variant="ghost" disabled={s.listLoading} onClick={() => void history.loadList(true)}>
                {t("history.loadMore")}
              </Button>
            )}
          </>
        )}
      </div>
      <footer className="flex items-center justify-between gap-2 border-t border-line pt-2 text-xs text-dim">
        <span>{t("history.localOnly")}</span>
        {s.list.length > 0 && (
          <button type="button" disabled={busy} onClick={onClear} className="font-semibold hover:text-error disabled:opacity-40">
            {t("history.clear")}
          </button>
        )}
      </footer>
    </aside>
  );
}
