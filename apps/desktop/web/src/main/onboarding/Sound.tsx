import { useEffect } from "react";
import { api } from "../../shared/bridge/api";
import { useI18n } from "../../shared/stores/locale";
import { Button } from "../../shared/ui/kit";
import { useSoundTest } from "./soundTest";
import { StepFrame, type StepFooter } from "./StepFrame";

const TROUBLESHOOTING = ["tsOutput", "tsPermission", "tsRestart", "tsVolume"];

export function Sound({ n, footer, onOk }: { n: number; footer: StepFooter; onOk: () => void }) {
  const { t } = useI18n();
  const { state, result, start } = useSoundTest(onOk);
  useEffect(() => () => void api.audioTestStop().catch(() => {}), []);
  const playing = state === "playing";
  return (
    <StepFrame
      n={n}
      title={t("onboarding.sound.title")}
      subtitle={t("onboarding.sound.subtitle")}
      footer={{ ...footer, nextLabel: state === "ok" ? t("common.continue") : t("common.skip") }}
    >
      <div className="flex flex-col items-center gap-3">
        <button
          type="button"
          aria-label={t("onboarding.sound.play")}
          disabled={playing}
          onClick={start}
          className={`flex h-20 w-20 items-center justify-center rounded-full bg-accent text-2xl text-accent-ink disabled:opacity-70 ${playing ? "pulse" : ""}`}
        >
          ▶
        </button>
        <p
          data-testid="sound-state"
          className={state === "ok" ? "font-semibold text-accent" : state === "failed" ? "font-semibold text-error" : "text-mute"}
        >
          {t(
            state === "ok"
              ? "onboarding.sound.works"
              : state === "failed"
                ? "onboarding.sound.failed"
                : playing
                  ? "onboarding.sound.listening"
                  : "onboarding.sound.play",
          )}
        </p>
      </div>
      {state === "ok" && (
        <div className="flex flex-col gap-3">
          <p className="text-sm text-mute">{t("onboarding.sound.worksDesc")}</p>
          {result?.text && (
            <div data-testid="sound-heard" className="flex flex-col gap-1 rounded-panel border border-line bg-ink/5 p-4 text-sm">
              <span className="text-xs font-semibold text-dim">{t("onboarding.sound.recognized")}</span>
              <span>{result.text}</span>
              {result.translation && (
                <>
                  <span className="mt-2 text-xs font-semibold text-dim">{t("onboarding.sound.translated")}</span>
                  <span>{result.translation}</span>
                </>
              )}
            </div>
          )}
        </div>
      )}
      {state === "failed" && (
        <div className="flex flex-col gap-2 text-sm">
          <p className="font-semibold">{t("onboarding.sound.troubleshooting")}</p>
          <ul className="list-disc pl-5 text-mute">
            {TROUBLESHOOTING.map((k) => (
              <li key={k}>{t(`onboarding.sound.${k}`)}</li>
            ))}
          </ul>
          {typeof result?.levelDb === "number" && <p className="font-mono text-xs">{result.levelDb} dBFS</p>}
          <Button size="sm" variant="ghost" className="self-start" onClick={start}>
            {t("common.retry")}
          </Button>
        </div>
      )}
    </StepFrame>
  );
}
