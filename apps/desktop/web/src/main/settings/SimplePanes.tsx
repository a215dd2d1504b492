// The panes that only show a store or one list: features, shortcuts,
// privacy, start-up and the runtime facts.
import { inHost } from "../../shared/bridge/ipc";
import type { Settings } from "../../shared/model/settings";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore } from "../../shared/stores/settings";
import { Chip, Field } from "../../shared/ui/kit";
import { APP_VERSION } from "../../shared/version";
import { ShortcutList } from "../onboarding/Hotkeys";
import { FeatureSwitches } from "../screens/FeatureSwitches";
import { InfoRow, Pane, SwitchRow } from "./Pane";
import { saveSettings } from "./saveSetting";

export function FeaturesPane() {
  const { t } = useI18n();
  return (
    <Pane id="features">
      <p className="text-sm text-mute">{t("features.intro")}</p>
      <FeatureSwitches />
    </Pane>
  );
}

export function HotkeysPane() {
  const { t } = useI18n();
  return (
    <Pane id="hotkeys">
      <p className="text-sm text-mute">{t("settings.hotkeys.desc")}</p>
      <ShortcutList />
    </Pane>
  );
}

export function PrivacyPane() {
  const { t } = useI18n();
  const privacy = useStore(settingsStore, (s) => s.privacy);
  const set = (patch: Partial<Settings["privacy"]>) => saveSettings((s) => ({ ...s, privacy: { ...s.privacy, ...patch } }));
  return (
    <Pane id="privacy">
      <InfoRow label={t("settings.privacy.history")}>{t("settings.privacy.historyLocal")}</InfoRow>
      <SwitchRow
        title={t("settings.privacy.summary")}
        desc={t("settings.privacy.summaryDesc")}
        checked={privacy.sendTranscriptForSummary}
        onChange={(on) => set({ sendTranscriptForSummary: on })}
      />
      <SwitchRow
        title={t("settings.privacy.telemetry")}
        desc={t("settings.privacy.telemetryDesc")}
        checked={privacy.telemetry}
        onChange={(on) => set({ telemetry: on })}
      />
    </Pane>
  );
}

const CALL_DETECTION: readonly Settings["callDetection"][] = ["off", "ask", "auto"];

export function StartupPane() {
  const { t } = useI18n();
  const autostart = useStore(settingsStore, (s) => s.autostart);
  const mode = useStore(settingsStore, (s) => s.callDetection);
  return (
    <Pane id="startup">
      <SwitchRow
        title={t("settings.startup.autostart")}
        desc={t("settings.startup.autostartDesc")}
        checked={autostart}
        onChange={(on) => saveSettings((s) => ({ ...s, autostart: on }))}
      />
      <Field label={t("settings.startup.callDetection")} hint={t(`settings.startup.callDetectionHints.${mode}`)}>
        <div className="flex gap-2">
          {CALL_DETECTION.map((m) => (
            <Chip key={m} active={mode === m} onClick={() => saveSettings((s) => ({ ...s, callDetection: m }))}>
              {t(`settings.startup.callDetectionModes.${m}`)}
            </Chip>
          ))}
        </div>
      </Field>
    </Pane>
  );
}

export function AboutPane() {
  const { t } = useI18n();
  return (
    <Pane id="about">
      <InfoRow label={t("settings.about.version")}>{APP_VERSION}</InfoRow>
      <InfoRow label={t("settings.about.mode")}>{t(inHost ? "settings.about.shell" : "settings.about.browser")}</InfoRow>
    </Pane>
  );
}
