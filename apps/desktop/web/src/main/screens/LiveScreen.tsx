import { useState, type FormEvent } from "react";
import { api } from "../../shared/bridge/api";
import type { RegenerateMode } from "../../shared/bridge/types";
import { formatClockMs, languageOptions, useElapsed } from "../../shared/format";
import { SHORTCUT_KEYS } from "../../shared/shortcuts";
import { useStore } from "../../shared/store";
import { changeLanguages, endLocalSession, liveStore, type LiveSession } from "../../shared/stores/live";
import { localPrefs, setLocalPrefs } from "../../shared/stores/localPrefs";
import { useI18n } from "../../shared/stores/locale";
import { navigate } from "../../shared/stores/navigation";
import { settingsStore, updateOverlay } from "../../shared/stores/settings";
import { toastError } from "../../shared/stores/toasts";
import { Button, Chip, Field, Kbd, Panel, Select, Slider, Switch, TextInput } from "../../shared/ui/kit";
import { FeatureSwitches } from "./FeatureSwitches";
import { latencyText, latencyWarn, levelPercent } from "./formats";

export const RECENT_LINES = 4;
const REGENERATE: [RegenerateMode, string][] = [
  ["shorter", "overlay.shorter"],
  ["longer", "overlay.longer"],
  ["alt", "overlay.another"],
];
const ignore = () => {};

// The host has no way to hide windows from capture on every desktop: a
// refusal must not leave the switch showing a protection that is not there.
export function switchStealth(enabled: boolean): Promise<void> {
  const was = localPrefs.get().stealth;
  setLocalPrefs({ stealth: enabled });
  return api.setStealth(enabled).catch((err) => {
    setLocalPrefs({ stealth: was });
    toastError(err);
  });
}

function Meter({ label, level, tone }: { label: string; level: number; tone: string }) {
  const value = levelPercent(level);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-xs">
        <span className="text-mute">{label}</span>
        <span className="font-mono">{value}</span>
      </div>
      <div role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value} className="h-2 overflow-hidden rounded-chip bg-ink/10">
        <div className={`h-full ${tone} transition-[width] duration-100`} style={{ width: `${value}%` }} />
      </div>
    </div>
  );
}

function Header({ session }: { session: LiveSession }) {
  const { t } = useI18n();
  const engine = useStore(liveStore, (s) => s.engine);
  const latency = useStore(liveStore, (s) => s.latency);
  const elapsed = useElapsed(session.startedAt);
  const dot = engine === "listening" ? "bg-accent pulse" : engine === "paused" ? "bg-warn" : "bg-dim";
  const total = latency?.totalMs;
  return (
    <div className="flex items-center gap-3">
      <span aria-hidden="true" className={`h-2.5 w-2.5 rounded-full ${dot}`} />
      <h1 className="text-2xl font-extrabold">{t("live.title")}</h1>
      <span data-testid="elapsed" className="font-mono text-mute">
        {formatClockMs(elapsed)}
      </span>
      <span data-testid="latency" className={`ml-auto font-mono text-sm ${latencyWarn(total) ? "text-warn" : "text-ink"}`}>
        {t("live.latency")} {latencyText(total)}
      </span>
    </div>
  );
}

function Actions() {
  const { t } = useI18n();
  const paused = useStore(liveStore, (s) => s.engine === "paused");
  const [hintOpen, setHintOpen] = useState(false);
  const [hint, setHint] = useState("");
  const stop = async () => {
    try {
      await api.stopSession();
    } catch {
      return;
    }
    endLocalSession();
    navigate("home");
  };
  const send = (e: FormEvent) => {
    e.preventDefault();
    api.requestSuggestion(hint).catch(ignore);
    setHint("");
    setHintOpen(false);
  };
  return (
    <>
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" onClick={() => (paused ? api.resumeSession() : api.pauseSession()).catch(ignore)}>
          {paused ? t("live.resume") : t("live.pause")} <Kbd text={SHORTCUT_KEYS.pause} />
        </Button>
        <Button variant="danger" onClick={() => void stop()}>
          {t("live.stop")}
        </Button>
        <Button onClick={() => api.requestSuggestion().catch(ignore)}>
          {t("live.whatToSay")} <Kbd text={SHORTCUT_KEYS.suggest} className="border-accent-ink/30 bg-accent-ink/10" />
        </Button>
        <Button variant="ghost" aria-expanded={hintOpen} aria-controls="live-hint" onClick={() => setHintOpen((o) => !o)}>
          {t("live.hint")}
        </Button>
      </div>
      {hintOpen && (
        <form id="live-hint" className="flex max-w-[512px] gap-2" onSubmit={send}>
          <TextInput autoFocus placeholder={t("live.hintPlaceholder")} aria-label={t("live.hint")} value={hint} onChange={(e) => setHint(e.target.value)} />
          <Button type="submit">{t("live.send")}</Button>
        </form>
      )}
    </>
  );
}

function Languages({ session }: { session: LiveSession }) {
  const { t } = useI18n();
  const levels = useStore(liveStore, (s) => s.levels);
  const source = session.sourceLang ?? "";
  const change = (target: string, src: string) => changeLanguages(target, src).catch(toastError);
  return (
    <Panel className="flex flex-col gap-3">
      <h2 className="text-sm font-bold">{t("live.langs")}</h2>
      {/* one above the other: each select has the panel's width for the longest names */}
      <Field label={t("live.from")} htmlFor="live-from">
        <Select id="live-from" options={languageOptions(true)} value={source} onChange={(v) => change(session.targetLang, v)} />
      </Field>
      <Button size="sm" variant="ghost" className="self-center" title={t("home.swap")} aria-label={t("home.swap")} disabled={source === ""} onClick={() => change(source, session.targetLang)}>
        ⇄
      </Button>
      <Field label={t("live.to")} htmlFor="live-to">
        <Select id="live-to" options={languageOptions(false)} value={session.targetLang} onChange={(v) => change(v, source)} />
      </Field>
      <Meter label={t("live.speaker")} level={levels.speaker} tone="bg-accent" />
      <Meter label={t("live.you")} level={levels.mic} tone="bg-self" />
    </Panel>
  );
}

function Functions() {
  const { t } = useI18n();
  const opacity = useStore(settingsStore, (s) => s.overlay.opacity);
  const stealth = useStore(localPrefs, (p) => p.stealth);
  return (
    <Panel className="flex flex-col gap-3">
      <h2 className="text-sm font-bold">{t("features.title")}</h2>
      <FeatureSwitches />
      <div className="flex flex-wrap gap-2 border-t border-line pt-3">
        <Button size="sm" variant="ghost" onClick={() => api.resetOverlayLayout().catch(ignore)}>
          {t("live.resetWindows")} <Kbd text={SHORTCUT_KEYS.reset} />
        </Button>
        <Button size="sm" variant="ghost" title={t("live.scrollBackDesc")} onClick={() => api.setOverlayInteractive(true).catch(ignore)}>
          {t("live.scrollBack")} <Kbd text={SHORTCUT_KEYS.interactive} />
        </Button>
      </div>
      <Field label={t("live.opacity")} htmlFor="live-opacity">
        <Slider id="live-opacity" min={30} max={100} step={1} value={opacity} valueText={`${opacity} %`} onChange={(v) => updateOverlay({ opacity: v }).catch(ignore)} />
      </Field>
      <div className="flex items-center gap-3">
        <div className="flex flex-1 flex-col">
          <span className="text-sm font-semibold">{t("live.stealth")}</span>
          <span className="text-xs text-mute">{t("live.stealthNote")}</span>
        </div>
        <Switch checked={stealth} label={t("live.stealth")} onChange={(on) => void switchStealth(on)} />
      </div>
    </Panel>
  );
}

function RecentLines({ session }: { session: LiveSession }) {
  const { t } = useI18n();
  const lines = session.utterances.slice(-RECENT_LINES);
  return (
    <Panel className="flex flex-col gap-3">
      <h2 className="text-sm font-bold">{t("history.translation")}</h2>
      {lines.map((u) => (
        <div key={u.id} data-testid="recent-line" className={`border-l-2 pl-3 ${u.channel === "mic" ? "border-self" : "border-line"}`}>
          <p className={`text-xs ${u.final ? "text-mute" : "text-dim italic"}`}>{u.original}</p>
          {u.translation && <p className="text-base font-semibold">{u.translation}</p>}
        </div>
      ))}
    </Panel>
  );
}

function LastSuggestion({ session }: { session: LiveSession }) {
  const { t } = useI18n();
  const last = session.suggestions.at(-1);
  return (
    <Panel data-testid="last-suggestion" className="flex flex-col gap-2 border-accent/50">
      <h2 className="flex items-center gap-2 text-sm font-bold">
        <span aria-hidden="true" className={`h-2 w-2 rounded-full bg-accent ${last && !last.done ? "pulse" : ""}`} />
        {t("live.lastSuggestion")}
      </h2>
      {!last ? (
        <p className="text-dim">—</p>
      ) : (
        <>
          <p data-testid="suggestion-target">{last.target || t("overlay.thinking")}</p>
          {last.native && <p className="text-sm text-mute">{last.native}</p>}
          {last.done && !last.stored && (
            <div className="flex gap-2">
              {REGENERATE.map(([mode, key]) => (
                <Chip key={mode} onClick={() => api.regenerate(last.id, mode).catch(ignore)}>
                  {t(key)}
                </Chip>
              ))}
            </div>
          )}
        </>
      )}
    </Panel>
  );
}

export function LiveScreen() {
  const { t } = useI18n();
  const session = useStore(liveStore, (s) => s.current);
  if (!session) {
    return (
      <section data-screen-view="live" className="flex flex-1 flex-col items-center justify-center gap-3">
        <h1 className="sr-only">{t("live.title")}</h1>
        <p className="text-mute">{t("live.noSession")}</p>
        <Button variant="ghost" onClick={() => navigate("home")}>
          {t("live.startFromHome")}
        </Button>
      </section>
    );
  }
  return (
    <section data-screen-view="live" className="flex flex-col gap-4">
      <Header session={session} />
      <Actions />
      <div className="grid grid-cols-2 items-start gap-3">
        <Languages session={session} />
        <Functions />
      </div>
      <div className="grid grid-cols-2 items-start gap-3">
        <RecentLines session={session} />
        <LastSuggestion session={session} />
      </div>
    </section>
  );
}
