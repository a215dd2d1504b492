import { useState } from "react";
import { api } from "../../shared/bridge/api";
import type { MeetingRecord, SuggestionRow, Utterance } from "../../shared/bridge/types";
import { formatClock, formatClockMs, langPair, localDateTime } from "../../shared/format";
import { history } from "../../shared/stores/history";
import { t, useI18n } from "../../shared/stores/locale";
import { Button, Chip, Panel } from "../../shared/ui/kit";
import { showToast, toastError } from "../../shared/stores/toasts";
import { fileOps } from "../hostFiles";
import { exportFileName } from "./exportFile";
import { saveToFile } from "./saveToFile";
import { Summary } from "./Summary";

/** The answers under each line, in the record's order, and those asked for without a line. */
export function answersByLine(record: Pick<MeetingRecord, "utterances" | "suggestions">) {
  const lines = new Set(record.utterances.map((u) => u.id));
  const under = new Map<number, SuggestionRow[]>();
  const loose: SuggestionRow[] = [];
  for (const s of record.suggestions) {
    const id = s.utteranceId;
    if (id !== undefined && id !== null && lines.has(id)) under.set(id, [...(under.get(id) ?? []), s]);
    else loose.push(s);
  }
  return { under, loose };
}

export function speakerLabel(u: Pick<Utterance, "channel" | "speaker" | "speakerName">): string {
  if (u.channel === "mic") return t("history.you");
  return u.speakerName || u.speaker || t("history.counterpart");
}

export function MeetingView({ record, busy, onDelete }: { record: MeetingRecord; busy: boolean; onDelete: () => void }) {
  const { t, locale } = useI18n();
  const hasTranslation = record.utterances.some((u) => u.translation !== "");
  const [withTranslation, setWithTranslation] = useState(true);
  const { under, loose } = answersByLine(record);

  const exportAs = async (format: "md" | "txt") => {
    try {
      const text = await history.export(record.id, format, hasTranslation && withTranslation);
      if (!text) return;
      const saved = await saveToFile(exportFileName(record.startedAt, format), text, fileOps());
      if (saved !== null) showToast(t("toast.exported", { name: saved }));
    } catch (err) {
      toastError(err);
    }
  };

  const nameVoice = (u: Utterance) => {
    const answer = window.prompt(t("history.nameSpeakerPrompt", { speaker: u.speaker }), u.speakerName);
    if (answer === null) return;
    api
      .historyNameSpeaker(record.id, u.speaker, answer.trim())
      .then(() => history.loadRecord(record.id), toastError);
  };

  return (
    <article className="flex flex-col gap-4" data-meeting-view={record.id}>
      <header className="flex flex-wrap items-center gap-3">
        <h2 className="mr-auto text-lg font-bold">{t("history.session", { date: localDateTime(record.startedAt, locale) })}</h2>
        {hasTranslation && (
          <label className="flex items-center gap-2 text-[13px] text-mute">
            <input type="checkbox" checked={withTranslation} onChange={(e) => setWithTranslation(e.target.checked)} />
            {t("history.withTranslation")}
          </label>
        )}
        <Button size="sm" variant="ghost" onClick={() => void exportAs("md")}>
          {t("history.exportMd")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void exportAs("txt")}>
          {t("history.exportTxt")}
        </Button>
        <Button size="sm" variant="danger" disabled={busy} onClick={onDelete}>
          {t("history.delete")}
        </Button>
      </header>
      <p className="flex flex-wrap gap-x-4 gap-y-1 text-[13px] text-mute" data-facts>
        <span>
          {t("history.duration")}: {formatClock(record.durationSec)}
        </span>
        <span>
          {t("history.langs")}: {langPair(record.langs.source, record.langs.target)}
        </span>
        <span>
          {t("history.preset")}: {record.presetName || t("history.noPreset")}
        </span>
        <span>{t("history.utterances", { n: record.utterances.length })}</span>
      </p>
      <Panel className="flex flex-col gap-2">
        <h3 className="text-[13px] font-semibold text-mute">{t("history.summary")}</h3>
        {record.summary.trim() ? <Summary text={record.summary} /> : <p className="text-sm text-dim">{t("history.summaryNone")}</p>}
      </Panel>
      <div className="grid grid-cols-2 gap-4 text-[13px] font-semibold text-dim">
        <span>{t("history.original")}</span>
        <span>{t("history.translation")}</span>
      </div>
      <div className="flex flex-col gap-2">
        {record.utterances.map((u) => (
          <div key={u.id} className="flex flex-col gap-2" data-line={u.id}>
            <div className={`grid grid-cols-2 gap-4 border-l-2 pl-3 ${u.channel === "mic" ? "border-self" : "border-line"}`}>
              <div className="flex flex-col gap-0.5">
                <div className="flex items-center gap-2 text-[13px]">
                  {u.channel === "speaker" && u.speaker ? (
                    <button type="button" title={t("history.nameSpeakerHint")} className="font-semibold underline decoration-dotted" onClick={() => nameVoice(u)}>
                      {speakerLabel(u)}
                    </button>
                  ) : (
                    <span className={`font-semibold ${u.channel === "mic" ? "text-self" : ""}`}>{speakerLabel(u)}</span>
                  )}
                  <span className="font-mono text-xs text-dim">{formatClockMs(u.tStartMs)}</span>
                </div>
                <p className="text-sm text-mute">{u.original}</p>
              </div>
              <p className="text-sm">{u.translation}</p>
            </div>
            {(under.get(u.id) ?? []).map((s) => (
              <AnswerCard key={s.id} answer={s} />
            ))}
          </div>
        ))}
        {loose.map((s) => (
          <AnswerCard key={s.id} answer={s} />
        ))}
      </div>
    </article>
  );
}

function AnswerCard({ answer }: { answer: SuggestionRow }) {
  const { t } = useI18n();
  const toggle = () => {
    history.setAccepted(answer.id, !answer.accepted).catch(() => showToast(t("toast.error", { message: t("history.acceptFailed") }), "error"));
  };
  return (
    <div className="ml-6 flex flex-col gap-1 rounded-panel border border-accent/40 bg-accent/5 p-3" data-answer={answer.id}>
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs font-semibold text-accent">{t("history.ai")}</span>
        <Chip active={answer.accepted} aria-label={t("history.markAccepted")} className="h-6 px-2 text-xs" onClick={toggle}>
          {answer.accepted ? `✓ ${t("history.accepted")}` : t("history.notAccepted")}
        </Chip>
      </div>
      <p className="text-sm">{answer.textTarget}</p>
      {answer.textNative && <p className="text-sm text-mute">{answer.textNative}</p>}
    </div>
  );
}
