import { useCallback, useEffect, useReducer, useState, type CSSProperties } from "react";
import { api } from "../shared/bridge/api";
import { emitToSelf, inHost, invoke, listen, windowOps } from "../shared/bridge/ipc";
import { DEFAULT_FEATURES } from "../shared/model/settings";
import { featuresStore, subscribeFeatures } from "../shared/stores/features";
import { applyTheme } from "../shared/stores/settings";
import { isObject, useStore } from "../shared/store";
import { saveBoundsAfterMoves } from "./bounds";
import { runDemo } from "./demo";
import { PrompterPanel } from "./PrompterPanel";
import { appearanceVars, mergeAppearance, type OverlayQuery } from "./query";
import { initialOverlay, OVERLAY_EVENTS, overlayReduce } from "./reducer";
import { reportRegions } from "./regions";
import { TranscriptPanel } from "./TranscriptPanel";

const noStore = { subscribe: () => () => {}, get: () => DEFAULT_FEATURES, set: () => {} };

export function OverlayPage({ query }: { query: OverlayQuery }) {
  const [state, dispatch] = useReducer(overlayReduce, initialOverlay);
  const [appearance, setAppearance] = useState(() => mergeAppearance(undefined, query.overrides));
  const [unlocked, setUnlocked] = useState(false);
  // the embedded preview keeps the default features: it has no shell to ask
  const features = useStore(query.embed ? noStore : featuresStore);

  useEffect(() => applyTheme(appearance.theme), [appearance.theme]);

  useEffect(() => {
    if (query.embed) return;
    const fromSettings = (overlay: unknown) => setAppearance(mergeAppearance(overlay, query.overrides));
    const stops = [
      ...OVERLAY_EVENTS.map((name) => listen(name, (p) => dispatch({ type: "event", name, payload: isObject(p) ? p : {} }))),
      listen("overlay_settings", (p) => fromSettings(p)),
      listen("overlay_interactive", (p) => setUnlocked(isObject(p) && p.interactive === true)),
    ];
    api.overlayInteractive().then((on) => on && setUnlocked(true), () => {});
    const settings = invoke<unknown>("get_settings");
    settings.then((s) => isObject(s) && isObject(s.overlay) && fromSettings(s.overlay), () => {});
    stops.push(subscribeFeatures(settings));
    return () => stops.forEach((stop) => stop());
  }, [query]);

  useEffect(() => {
    if (query.embed || !inHost) return;
    const ops = windowOps();
    const stopRegions = reportRegions((rects) => void api.overlaySetRegions(rects).catch(() => {}));
    const stopBounds = saveBoundsAfterMoves(
      (notice) => [ops?.onMoved?.(notice), ops?.onResized?.(notice)].filter((s): s is () => void => !!s),
      () => void api.saveOverlayBounds().catch(() => {}),
    );
    return () => {
      stopRegions();
      stopBounds();
    };
  }, [query]);

  useEffect(() => {
    if (!query.demo) return;
    const emit = query.embed
      ? (name: string, payload: Record<string, unknown>) => dispatch({ type: "event", name, payload })
      : (name: string, payload: Record<string, unknown>) => void emitToSelf(name, payload).catch(() => {});
    return runDemo(query.clean, () => dispatch({ type: "reset" }), emit);
  }, [query]);

  const clearStrip = useCallback(() => dispatch({ type: "clearStrip" }), []);
  const pin = useCallback(() => dispatch({ type: "pin" }), []);
  const unpin = useCallback(() => dispatch({ type: "unpin" }), []);

  const speech = <TranscriptPanel state={state} features={features} unlocked={unlocked} onClearStrip={clearStrip} />;
  const prompter = (
    <PrompterPanel state={state} features={features} unlocked={unlocked} onClearStrip={clearStrip} onPin={pin} onUnpin={unpin} />
  );
  return (
    <div className={`ov-root ${query.panel === "both" ? "ov-both" : ""}`} style={appearanceVars(appearance) as CSSProperties}>
      {query.panel === "prompter" ? prompter : query.panel === "both" ? (
        <>
          {speech}
          {prompter}
        </>
      ) : (
        speech
      )}
    </div>
  );
}
