import { useEffect, useState } from "react";
import { api } from "../../shared/bridge/api";
import type { AudioDevices, PermissionsStatus, SttStatus } from "../../shared/bridge/types";
import { formatClock, formatClockMs, isSessionActive, langPair, languageOptions, localDateTime, minutesLeftText, minutesText, sttNowText, useElapsed } from "../../shared/format";
import { useStore } from "../../shared/store";
import { accountStore } from "../../shared/stores/account";
import { history, historyStore } from "../../shared/stores/history";
import { endLocalSession, liveStore, startLiveSession } from "../../shared/stores/live";
import { localPrefs, setLocalPrefs } from "../../shared/stores/localPrefs";
import { useI18n } from "../../shared/stores/locale";
import { navigate } from "../../shared/stores/navigation";
import { presetsStore } from "../../shared/stores/presets";
import { settingsStore, updateSettings } from "../../shared/stores/settings";
import { toastError } from "../../shared/stores/toasts";
import { Button, Chip, Panel, Select } from "../../shared/ui/kit";
import { storeLanguage } from "../onboarding/Languages";
import { useSoundTest } from "../onboarding/soundTest";
import { FeatureSwitches } from "./FeatureSwitches";
import { engineLine, outputDeviceValue } from "./formats";

const STT_MODES = ["auto", "cloud", "local"] as const;
const TONES = { accent: "bg-accent", warn: "bg-warn", error: "bg-error", dim: "bg-dim" };
const RECENT = 3;


function StartStop({ active, presetId, presetName }: { active: boolean; presetId: string | null; presetName: string | null }) {
  const { t } = useI18n();
  const startedAt = useStore(liveStore, (s) => s.current?.startedAt);
  const elapsed = useElapsed(active ? startedAt : null);
  const [busy, setBusy] = useState(false);
  const press = async () => {
    setBusy(true);
    try {
      if (active) {
        try {
          await api.stopSession();
          endLocalSession();
        } catch {
          // the host reports its own problems through its events
        }
      } else {
        const { source, target } = settingsStore.get().languages;
        await startLiveSession({ presetId, presetName, sourceLang: source, targetLang: target }).catch(toastError);
      }
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button size="lg" variant={active ? "ghost" : "primary"} pulse={active} disabled={busy} onClick={() => void press()}>
      {active ? (
        <>
          {t("home.listening")} <span className="font-mono">{formatClockMs(elapsed)}</span> · {t("home.stop")}
        </>
      ) : (
        t("home.start")
      )}
    </Button>
  );
}

function StatusLine() {
  const { t } = useI18n();
  const engine = useStore(liveStore, (s) => s.engine);
  const quota = useStore(liveStore, (s) => s.quota);
  const me = useStore(accountStore, (s) => s.me);
  const line = engineLine(engine);
  const left = quota ? minutesLeftText(quota.minutesLeft, me) : null;
  return (
    <div data-testid="status-line" className={`flex items-center gap-2 text-sm ${line.tone === "error" ? "text-error" : ""}`}>
      <span aria-hidden="true" className={`h-2 w-2 rounded-full ${TONES[line.tone]} ${line.pulse ? "pulse" : ""}`} />
      <span data-testid="engine-state">{t(line.key, line.vars)}</span>
      <span className={`ml-auto font-mono text-xs ${left !== null && quota?.warn ? "text-warn" : "text-mute"}`}>
        {left ?? (me ? minutesText(me) : "")}
      </span>
    </div>
  );
}

function Recent() {
  const { t, locale } = useI18n();
  const list = useStore(historyStore, (s) => s.list);
  const recent = list.slice(0, RECENT);
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-bold">{t("home.recent")}</h2>
        {recent.length > 0 && (
          <button type="button" className="text-sm text-accent hover:underline" onClick={() => navigate("history")}>
            {t("home.all")} →
          </button>
        )}
      </div>
      {recent.length === 0 ? (
        <p className="text-sm text-dim">{t("home.noRecent")}</p>
      ) : (
        recent.map((m) => (
          <button
            key={m.id}
            type="button"
            className="flex w-full flex-col gap-0.5 rounded-btn border border-line bg-ink/5 px-3 py-2 text-left hover:bg-ink/10"
            onClick={() => navigate("history", m.id)}
          >
            <span className="flex gap-3 font-mono text-xs text-mute">
              <span>{localDateTime(m.startedAt, locale)}</span>
              <span>{formatClock(m.durationSec)}</span>
              <span>{langPair(m.langs.source, m.langs.target)}</span>
            </span>
            <span className="truncate text-sm">{m.firstLine}</span>
          </button>
        ))
      )}
    </section>
  );
}

export function SessionScreen() {
  const { t } = useI18n();
  const engine = useStore(liveStore, (s) => s.engine);
  const active = isSessionActive(engine);
  const presets = useStore(presetsStore, (s) => s.list);
  const langs = useStore(settingsStore, (s) => s.languages);
  const sttMode = useStore(settingsStore, (s) => s.ai.sttMode);
  const outputDevice = useStore(localPrefs, (p) => p.outputDevice);
  const [presetId, setPresetId] = useState<string | null>(null);
  const [devices, setDevices] = useState<AudioDevices | null>(null);
  const [perms, setPerms] = useState<PermissionsStatus | null>(null);
  const [stt, setStt] = useState<SttStatus | null>(null);
  const sound = useSoundTest();

  const askStt = () => api.sttStatus().then(setStt, () => {});
  useEffect(() => {
    api.listAudioDevices().then(setDevices, () => {});
    api.permissionsStatus().then(setPerms, () => {});
    void askStt();
    void history.loadList();
  }, []);

  const swap = () => {
    updateSettings((s) => ({ ...s, languages: { ...s.languages, source: s.languages.target, target: s.languages.source } })).catch(
      toastError,
    );
  };
  const chooseMode = (mode: string) => {
    updateSettings((s) => ({ ...s, ai: { ...s.ai, sttMode: mode } })).then(askStt, () => {});
  };
  const preset = presets.find((p) => p.id === presetId) ?? null;
  const outputs = devices?.outputs ?? [];
  const soundNote =
    sound.state === "ok" ? (
      <span className="text-accent">{t("onboarding.sound.works")}</span>
    ) : sound.state === "failed" ? (
      <span className="text-error">{t("onboarding.sound.failed")}</span>
    ) : (
      <span className="text-mute">{perms?.systemAudio === "granted" ? t("home.sysAudioOk") : t("home.sysAudioMissing")}</span>
    );

  return (
    <section data-screen-view="home" className="flex flex-col gap-5">
      <h1 className="text-2xl font-extrabold">{t("nav.session")}</h1>
      <div className="flex flex-wrap items-center gap-3">
        <StartStop active={active} presetId={preset?.id ?? null} presetName={preset?.name ?? null} />
        {active && (
          <Button variant="ghost" onClick={() => navigate("live")}>
            {t("home.openLive")}
          </Button>
        )}
      </div>
      <div data-testid="preset-chips" className="flex flex-wrap gap-2">
        <Chip active={presetId === null} disabled={active} onClick={() => setPresetId(null)}>
          {t("home.noContext")}
        </Chip>
        {presets.map((p) => (
          <Chip key={p.id} active={presetId === p.id} disabled={active} onClick={() => setPresetId(p.id)}>
            {p.name}
          </Chip>
        ))}
        <Chip onClick={() => navigate("context", "new")}>{t("home.newPreset")}</Chip>
      </div>
      <Panel className="flex flex-col gap-3">
        <h2 className="text-sm font-bold">{t("features.title")}</h2>
        <FeatureSwitches compact />
      </Panel>
      <div className="grid grid-cols-3 gap-3">
        <Panel padding="sm" className="flex flex-col gap-2">
          <span className="text-xs font-semibold text-mute">{t("home.languages")}</span>
          <Select aria-label={t("onboarding.languages.source")} options={languageOptions(true)} value={langs.source} disabled={active} onChange={(v) => storeLanguage("source", v)} />
          <Button size="sm" variant="ghost" title={t("home.swap")} aria-label={t("home.swap")} disabled={active || langs.source === ""} onClick={swap}>
            ⇄
          </Button>
          <Select aria-label={t("onboarding.languages.native")} options={languageOptions(false)} value={langs.target} disabled={active} onChange={(v) => storeLanguage("target", v)} />
        </Panel>
        <Panel padding="sm" className="flex flex-col gap-2">
          <span className="text-xs font-semibold text-mute">{t("home.audio")}</span>
          <Select
            aria-label={t("home.audio")}
            options={outputs.map((d) => ({ value: d.id, label: d.name }))}
            value={outputDeviceValue(outputs, outputDevice)}
            disabled={active}
            onChange={(v) => setLocalPrefs({ outputDevice: v })}
          />
          <div className="flex flex-wrap items-center gap-2 text-xs">
            <Button size="sm" variant="ghost" disabled={active || sound.state === "playing"} onClick={sound.start}>
              {sound.state === "playing" ? t("onboarding.sound.listening") : t("home.testAudio")}
            </Button>
            <span data-testid="sound-note">{soundNote}</span>
          </div>
        </Panel>
        <Panel padding="sm" className="flex flex-col gap-2">
          <span className="text-xs font-semibold text-mute">{t("home.stt")}</span>
          <div className="flex flex-wrap gap-1.5">
            {STT_MODES.map((m) => (
              <Chip key={m} active={sttMode === m} disabled={active} onClick={() => chooseMode(m)}>
                {t(`settings.ai.${m}`)}
              </Chip>
            ))}
          </div>
          <p data-testid="stt-status" className="text-xs text-mute">
            {stt ? (
              <>
                {sttNowText(stt.effective, stt.reason)}
                {stt.reason === "no_model" && (
                  <>
                    {" "}
                    <button type="button" className="text-accent hover:underline" onClick={() => navigate("settings", "ai")}>
                      {t("home.downloadModel")}
                    </button>
                  </>
                )}
              </>
            ) : (
              "—"
            )}
          </p>
        </Panel>
      </div>
      <StatusLine />
      <Recent />
      <p className="text-xs text-dim">{t("home.hint")}</p>
    </section>
  );
}
