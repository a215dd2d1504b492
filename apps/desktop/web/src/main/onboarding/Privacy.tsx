import { useCallback, useEffect, useState } from "react";
import { api } from "../../shared/bridge/api";
import type { ModelStatus, SttStatus } from "../../shared/bridge/types";
import { formatSize } from "../../shared/format";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore, updateSettings } from "../../shared/stores/settings";
import { Button } from "../../shared/ui/kit";
import { useModelDownloads } from "./useModelDownloads";
import { StepFrame, type StepFooter } from "./StepFrame";

const HEAVY_REASONS = new Set(["low_memory", "not_apple_silicon"]);

/** The model the local card offers: the first downloaded one, else the first. */
export const offeredModel = (models: ModelStatus[]) => models.find((m) => m.downloaded) ?? models[0];

function Card(props: { active: boolean; disabled?: boolean; title: string; body: string; note: string; warn?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={props.active}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`flex flex-1 flex-col gap-2 rounded-panel border p-5 text-left transition disabled:cursor-not-allowed disabled:opacity-40 ${
        props.active ? "border-accent bg-accent/10" : "border-line bg-ink/5 hover:bg-ink/10"
      }`}
    >
      <span className="text-lg font-bold">{props.title}</span>
      <span className="text-sm text-mute">{props.body}</span>
      <span className={`text-xs ${props.warn ? "text-warn" : "text-dim"}`}>{props.note}</span>
    </button>
  );
}

export function Privacy({ n, footer }: { n: number; footer: StepFooter }) {
  const { t } = useI18n();
  const mode = useStore(settingsStore, (s) => s.ai.sttMode);
  const [models, setModels] = useState<ModelStatus[]>([]);
  const [stt, setStt] = useState<SttStatus | null>(null);

  const refresh = useCallback(() => {
    api.modelsStatus().then(setModels, () => {});
    api.sttStatus().then(setStt, () => {});
  }, []);
  useEffect(refresh, [refresh]);
  const { progress, start } = useModelDownloads(refresh);

  const choose = (next: "auto" | "local") => {
    updateSettings((s) => ({ ...s, ai: { ...s.ai, sttMode: next } })).then(refresh, () => {});
  };

  const local = mode === "local";
  const model = local ? offeredModel(models) : undefined;
  const running = model !== undefined && model.id in progress;
  return (
    <StepFrame
      n={n}
      wide
      title={t("onboarding.privacy.title")}
      subtitle={t("onboarding.privacy.subtitle")}
      footer={{ ...footer, nextDisabled: model !== undefined && !model.downloaded && running }}
    >
      <div className="flex gap-4">
        <Card
          active={!local}
          title={t("onboarding.privacy.cloud")}
          body={t("onboarding.privacy.cloudBody")}
          note={t("onboarding.privacy.cloudNote")}
          onClick={() => choose("auto")}
        />
        <Card
          active={local}
          disabled={stt?.supported === false}
          title={t("onboarding.privacy.local")}
          body={t("onboarding.privacy.localBody")}
          note={HEAVY_REASONS.has(stt?.reason ?? "") ? t("onboarding.privacy.localHeavy") : t("onboarding.privacy.localNote")}
          warn={HEAVY_REASONS.has(stt?.reason ?? "")}
          onClick={() => choose("local")}
        />
      </div>
      {model && (
        <div data-testid="model-row" className="flex items-center gap-3 rounded-panel border border-line p-4">
          <div className="flex flex-col">
            <span className="font-semibold">{model.name}</span>
            <span className="text-xs text-mute">
              {formatSize(model.sizeBytes)} · {model.downloaded ? t("settings.ai.downloaded") : t("onboarding.privacy.oneTime")}
            </span>
          </div>
          <span className="ml-auto text-sm">
            {running ? (
              t("settings.ai.downloading", { percent: Math.round(progress[model.id] * 100) })
            ) : model.downloaded ? (
              <span className="text-accent">✓</span>
            ) : (
              <Button size="sm" onClick={() => start(model.id)}>
                {t("settings.ai.download")}
              </Button>
            )}
          </span>
        </div>
      )}
      <p className="text-xs text-dim">{t("onboarding.privacy.changeLater")}</p>
    </StepFrame>
  );
}
