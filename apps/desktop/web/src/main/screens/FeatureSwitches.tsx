import type { FeatureName } from "../../shared/bridge/types";
import { useStore } from "../../shared/store";
import { FEATURE_CARDS, featuresStore, switchFeature } from "../../shared/stores/features";
import { useI18n } from "../../shared/stores/locale";
import { toastError } from "../../shared/stores/toasts";
import { Switch } from "../../shared/ui/kit";

function flip(name: FeatureName, on: boolean): void {
  switchFeature(name, on).catch(toastError);
}

export function FeatureSwitches({ compact = false }: { compact?: boolean }) {
  const { t } = useI18n();
  const features = useStore(featuresStore);
  const row = (name: FeatureName, desc?: string) => (
    <div key={name} className="flex items-center gap-3">
      <div className="flex flex-1 flex-col">
        <span className="text-sm font-semibold">{t(`features.${name}.title`)}</span>
        {desc !== undefined && <span className="text-xs text-mute">{desc}</span>}
      </div>
      <Switch checked={features[name]} label={t(`features.${name}.title`)} onChange={(on) => flip(name, on)} />
    </div>
  );
  if (compact) return <div className="grid grid-cols-2 gap-x-6 gap-y-3">{FEATURE_CARDS.map((name) => row(name))}</div>;
  return (
    <div className="flex flex-col gap-3">
      {FEATURE_CARDS.map((name) => {
        const desc =
          name === "translation" && !features.transcript ? t("features.translation.needsTranscript") : t(`features.${name}.desc`);
        return (
          <div key={name} className="flex flex-col gap-3">
            {row(name, desc)}
            {name === "prompter" && features.prompter && (
              <div className="ml-3 border-l-2 border-line pl-3">{row("prompterAuto", t("features.prompterAuto.desc"))}</div>
            )}
          </div>
        );
      })}
    </div>
  );
}
