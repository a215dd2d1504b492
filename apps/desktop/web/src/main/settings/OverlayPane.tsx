import { api } from "../../shared/bridge/api";
import type { Theme } from "../../shared/model/settings";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore } from "../../shared/stores/settings";
import { Button, Chip, Field, Slider } from "../../shared/ui/kit";
import { Pane } from "./Pane";
import { saveOverlay } from "./saveSetting";

const THEMES: readonly Theme[] = ["dark", "light", "auto"];
const SLIDERS = [
  { name: "opacity", min: 30, max: 100, unit: "%" },
  { name: "fontSize", min: 12, max: 24, unit: "px" },
] as const;

export function OverlayPane() {
  const { t } = useI18n();
  const overlay = useStore(settingsStore, (s) => s.overlay);
  return (
    <Pane id="overlay">
      <Field label={t("settings.overlay.windows")} hint={t("settings.overlay.windowsDesc")}>
        <Button size="sm" variant="ghost" className="self-start" onClick={() => void api.resetOverlayLayout().catch(() => {})}>
          {t("live.resetWindows")}
        </Button>
      </Field>
      {SLIDERS.map(({ name, min, max, unit }) => (
        <Field key={name} label={t(`settings.overlay.${name}`)} htmlFor={`settings-${name}`}>
          <Slider
            id={`settings-${name}`}
            label={t(`settings.overlay.${name}`)}
            min={min}
            max={max}
            value={overlay[name]}
            valueText={`${overlay[name]} ${unit}`}
            onChange={(v) => saveOverlay({ [name]: v })}
          />
        </Field>
      ))}
      <Field label={t("settings.overlay.theme")}>
        <div className="flex gap-2">
          {THEMES.map((theme) => (
            <Chip key={theme} active={overlay.theme === theme} onClick={() => saveOverlay({ theme })}>
              {t(`settings.overlay.themes.${theme}`)}
            </Chip>
          ))}
        </div>
      </Field>
    </Pane>
  );
}
