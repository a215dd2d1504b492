import { useLayoutEffect, useRef, useState } from "react";
import type { Features } from "../shared/bridge/types";
import { useI18n } from "../shared/stores/locale";
import { overlayCommands } from "./commands";
import { OverlayPanel, OvSwitch } from "./Header";
import type { OverlayState } from "./reducer";
import { Strip } from "./Strip";

export const SHOWN_LINES = 40;
/** Less than this left below the visible part counts as being at the bottom. */
export const BOTTOM_SLACK_PX = 40;

interface Props {
  state: OverlayState;
  features: Features;
  unlocked: boolean;
  onClearStrip: () => void;
}

export function TranscriptPanel({ state, features, unlocked, onClearStrip }: Props) {
  const { t } = useI18n();
  const body = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [unseen, setUnseen] = useState(0);
  const lines = state.utterances.slice(-SHOWN_LINES);
  const lastId = state.utterances.at(-1)?.id;
  const withTranslation = features.translation;

  const toEnd = () => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    if (atBottom.current) toEnd();
  });
  const seenLast = useRef(lastId);
  useLayoutEffect(() => {
    if (seenLast.current === lastId) return;
    seenLast.current = lastId;
    if (!atBottom.current) setUnseen((n) => n + 1);
  }, [lastId]);

  const onScroll = () => {
    const el = body.current;
    if (!el) return;
    atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK_PX;
    if (atBottom.current) setUnseen(0);
  };
  const resume = () => {
    atBottom.current = true;
    setUnseen(0);
    toEnd();
  };

  return (
    <OverlayPanel
      kind="speech"
      title={t("overlay.speechTitle")}
      engine={state.engine}
      unlocked={unlocked}
      closeLabel={t("overlay.hideSpeech")}
      onClose={() => overlayCommands.setFeature("transcript", false)}
      controls={
        <>
          <OvSwitch label={t("overlay.translation")} checked={features.translation} onChange={(on) => overlayCommands.setFeature("translation", on)} />
          <OvSwitch label={t("overlay.prompter")} checked={features.prompter} onChange={(on) => overlayCommands.setFeature("prompter", on)} />
        </>
      }
    >
      <Strip strip={state.strip} onClear={onClearStrip} />
      {withTranslation && lines.length > 0 && (
        <div className="ov-colhead">
          <span>{t("overlay.original")}</span>
          <span>{t("overlay.translation")}</span>
        </div>
      )}
      <div ref={body} className={`ov-body ov-scroll ${withTranslation ? "ov-cols" : ""}`} onScroll={onScroll} data-testid="speech-body">
        {lines.length === 0 ? (
          <p className="ov-empty">{t("overlay.speechEmpty")}</p>
        ) : (
          lines.map((line, i) => {
            const mine = line.channel === "mic";
            const who = mine ? t("overlay.you") : line.speaker;
            const classes = ["ov-row", mine ? "ov-line-me" : "", i < lines.length - 2 ? "ov-old" : ""].join(" ");
            const partial = line.final ? "" : "ov-partial";
            return (
              <div key={line.id} className={classes} data-line={line.id}>
                {withTranslation ? (
                  <>
                    <div className={`ov-orig ${partial}`}>
                      {who && <span className="ov-who">{who}</span>}
                      {line.original}
                    </div>
                    <div className={`ov-tr ${line.final && !line.translationFinal && !line.translation ? "ov-tr-wait" : ""}`}>
                      {line.translation || (line.final ? "…" : "")}
                    </div>
                  </>
                ) : (
                  <div className={`ov-orig-solo ${partial}`}>
                    {who && <span className="ov-who">{who}</span>}
                    {line.original}
                  </div>
                )}
              </div>
            );
          })
        )}
      </div>
      {unseen > 0 && (
        <button type="button" className="ov-newlines" data-hit onClick={resume}>
          {`↓ ${t("overlay.newLines", { n: unseen })}`}
        </button>
      )}
    </OverlayPanel>
  );
}
