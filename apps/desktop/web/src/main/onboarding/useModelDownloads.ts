// The downloads in progress as the privacy step and the Settings screen draw
// them. The latest progress also lives in a ref: each event is computed from
// it and its toasts and status refresh run once, outside React's updates.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../shared/bridge/api";
import { listen } from "../../shared/bridge/ipc";
import { onModelDownload, type Progress } from "./modelDownload";

export interface ModelDownloads {
  /** Fraction done by model id, for the models being downloaded. */
  progress: Progress;
  /** Starts a download unless that model's is already running. */
  start: (id: string) => void;
}

export function useModelDownloads(refresh: () => void): ModelDownloads {
  const [progress, setProgress] = useState<Progress>({});
  const latest = useRef(progress);
  const apply = useCallback((next: Progress) => {
    latest.current = next;
    setProgress(next);
  }, []);
  useEffect(() => listen("model_download", (p) => apply(onModelDownload(p, latest.current, refresh))), [apply, refresh]);
  // marked at once, so a second click before the first event starts nothing
  const start = useCallback(
    (id: string) => {
      if (id in latest.current) return;
      apply({ ...latest.current, [id]: 0 });
      api.modelsDownload(id).catch(() => {
        const { [id]: _refused, ...rest } = latest.current;
        apply(rest);
      });
    },
    [apply],
  );
  return { progress, start };
}
