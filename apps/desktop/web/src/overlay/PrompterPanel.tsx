import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Features } from "../shared/bridge/types";
import { useI18n } from "../shared/stores/locale";
import { SHORTCUT_KEYS } from "../shared/shortcuts";
import { overlayCommands } from "./commands";
import { OverlayPanel, OvSwitch } from "./Header";
import type { OverlayState, OverlaySuggestion } from "./reducer";
import { Strip } from "./Strip";

export const COPIED_MS = 1200;

interface Props {
  state: OverlayState;
  features: Features;
  unlocked: boolean;
  onClearStrip: () => void;
  onPin: () => void;
  onUnpin: () => void;
}

const thinking = (s: OverlaySuggestion) => !s.done && s.target === "";

export function PrompterPanel({ state, features, unlocked, onClearStrip, onPin, onUnpin }: Props) {
  const { t } = useI18n();
  const [hintOpen, setHintOpen] = useState(false);
  const { suggestion, pinned } = state;
  return (
    <OverlayPanel
      kind="prompter"
      title={t("overlay.whatToSay")}
      engine={state.engine}
      unlocked={unlocked}
      closeLabel={t("overlay.hidePrompter")}
      onClose={() => overlayCommands.setFeature("prompter", false)}
      controls={
        <>
          <OvSwitch
            label={t("overlay.auto")}
            title={t("overlay.autoDesc")}
            checked={features.prompterAuto}
            onChange={(on) => overlayCommands.setFeature("prompterAuto", on)}
          />
          <button type="button" className="ov-btn" title={SHORTCUT_KEYS.suggest} onClick={() => overlayCommands.askNow()}>
            {t("overlay.askNow")}
          </button>
          <button type="button" className="ov-btn" aria-pressed={hintOpen} onClick={() => setHintOpen((o) => !o)}>
            {t("overlay.hint")}
          </button>
        </>
      }
    >
      {!features.transcript && <Strip strip={state.strip} onClear={onClearStrip} />}
      <div className="ov-body ov-scroll">
        {hintOpen && <HintForm onClose={() => setHintOpen(false)} />}
        {pinned && pinned.id !== suggestion?.id && <Card s={pinned} isPinned />}
        {suggestion ? (
          <Card s={suggestion} isPinned={pinned?.id === suggestion.id} />
        ) : (
          <p className="ov-empty">{t(features.prompterAuto ? "overlay.prompterEmptyAuto" : "overlay.prompterEmptyManual")}</p>
        )}
      </div>
      {suggestion && !thinking(suggestion) && (
        <Toolbar s={suggestion} isPinned={pinned?.id === suggestion.id} onPin={onPin} onUnpin={onUnpin} />
      )}
    </OverlayPanel>
  );
}

function Card({ s, isPinned }: { s: OverlaySuggestion; isPinned: boolean }) {
  const { t } = useI18n();
  return (
    <article className={`ov-suggestion ${isPinned ? "ov-pinned" : ""}`} data-suggestion={s.id}>
      {isPinned && <div className="ov-tag">{t("overlay.pinned")}</div>}
      {thinking(s) ? (
        <p className="ov-thinking">{t("overlay.thinking")}</p>
      ) : (
        <p className="ov-say">
          {s.target}
          {!s.done && <span className="ov-cursor" aria-hidden="true" />}
        </p>
      )}
      {s.native && <p className="ov-native">{s.native}</p>}
    </article>
  );
}

function Toolbar({ s, isPinned, onPin, onUnpin }: { s: OverlaySuggestion; isPinned: boolean; onPin: () => void; onUnpin: () => void }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard?.writeText(s.target).then(
      () => setCopied(true),
      () => {},
    );
  };
  return (
    <div className="ov-actions" data-hit>
      <button type="button" className="ov-btn" onClick={() => overlayCommands.regenerate(s.id, "shorter")}>
        {t("overlay.shorter")}
      </button>
      <button type="button" className="ov-btn" onClick={() => overlayCommands.regenerate(s.id, "longer")}>
        {t("overlay.longer")}
      </button>
      <button type="button" className="ov-btn" onClick={() => overlayCommands.regenerate(s.id, "alt")}>
        {t("overlay.another")}
      </button>
      <button type="button" className="ov-btn" onClick={copy}>
        {t(copied ? "overlay.copied" : "overlay.copy")}
      </button>
      <button type="button" className="ov-btn" aria-pressed={isPinned} onClick={isPinned ? onUnpin : onPin}>
        {t(isPinned ? "overlay.pinned" : "overlay.pin")}
      </button>
    </div>
  );
}

function HintForm({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // While an input method composes (Chinese, Japanese), Enter and Escape
    // belong to it: they pick or drop the candidate, not the hint.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "Enter") {
      e.preventDefault();
      const hint = e.currentTarget.value.trim();
      if (hint) overlayCommands.askNow(hint);
      onClose();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <form data-hit onSubmit={(e) => e.preventDefault()}>
      <input ref={input} className="ov-hint" placeholder={t("overlay.hintPlaceholder")} onKeyDown={onKeyDown} />
    </form>
  );
}
