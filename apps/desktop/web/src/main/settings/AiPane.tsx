import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../shared/bridge/api";
import { sttNowText } from "../../shared/format";
import type { ModelStatus, SttStatus } from "../../shared/bridge/types";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore } from "../../shared/stores/settings";
import { Button, Chip, Field, Panel } from "../../shared/ui/kit";
import { useModelDownloads } from "../onboarding/useModelDownloads";
import { Pane } from "./Pane";
import { gbText } from "./rules";
import { saveSettings } from "./saveSetting";

const STT_MODES = ["auto", "cloud", "local"] as const;

function ModelRow(props: { model: ModelStatus; progress: number | undefined; refresh: () => void; download: (id: string) => void }) {
  const { model, progress, refresh, download } = props;
  const { t } = useI18n();
  return (
    <Panel padding="sm" data-model={model.id} className="flex items-center gap-3">
      <div className="flex flex-1 flex-col">
        <span className="text-sm font-semibold">{model.name}</span>
        <span className="text-xs text-mute">
          {gbText(model.sizeBytes)}
          {model.downloaded && ` · ${t("settings.ai.downloaded")}`}
        </span>
      </div>
      {progress !== undefined ? (
        <span className="text-sm">{t("settings.ai.downloading", { percent: Math.round(progress * 100) })}</span>
      ) : model.downloaded ? (
        <Button size="sm" variant="ghost" onClick={() => void api.modelsDelete(model.id).then(refresh, () => {})}>
          {t("common.delete")}
        </Button>
      ) : (
        <Button size="sm" onClick={() => download(model.id)}>
          {t("settings.ai.download")}
        </Button>
      )}
    </Panel>
  );
}

export function AiPane() {
  const { t } = useI18n();
  const mode = useStore(settingsStore, (s) => s.ai.sttMode);
  const [models, setModels] = useState<ModelStatus[]>([]);
  const [stt, setStt] = useState<SttStatus | null>(null);
  const sttAsked = useRef(0);

  // failed requests leave the last answers shown; of overlapping ones only
  // the latest request's answer counts, whatever order they come back in
  const askStt = useCallback(() => {
    const asked = ++sttAsked.current;
    api.sttStatus().then((s) => s && asked === sttAsked.current && setStt(s), () => {});
  }, []);
  const refresh = useCallback(() => {
    api.modelsStatus().then(setModels, () => {});
    askStt();
  }, [askStt]);
  const downloads = useModelDownloads(refresh);
  useEffect(() => void api.modelsStatus().then(setModels, () => {}), []);
  useEffect(askStt, [mode, askStt]);

  const local = stt?.effective === "local";
  return (
    <Pane id="ai">
      <Field label={t("settings.ai.stt")} hint={t("settings.ai.sttHint")}>
        <div className="flex gap-2">
          {STT_MODES.map((m) => (
            <Chip key={m} active={mode === m} onClick={() => saveSettings((s) => ({ ...s, ai: { ...s.ai, sttMode: m } }))}>
              {t(`settings.ai.${m}`)}
            </Chip>
          ))}
        </div>
      </Field>
      {stt && (
        <p data-testid="stt-effective" className="text-sm">
          {sttNowText(stt.effective, stt.reason)}
        </p>
      )}
      <p className="text-xs text-mute">{t(local ? "settings.ai.privacyLocal" : "settings.ai.privacyCloud")}</p>
      <Field label={t("settings.ai.models")} hint={t("settings.ai.modelsHint")}>
        <div className="flex flex-col gap-2">
          {models.map((m) => (
            <ModelRow key={m.id} model={m} progress={downloads.progress[m.id]} refresh={refresh} download={downloads.start} />
          ))}
        </div>
      </Field>
    </Pane>
  );
}
