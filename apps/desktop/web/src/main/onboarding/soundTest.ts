// The sound test as the onboarding and the Session screen run it.
import { useEffect, useRef, useState } from "react";
import { api } from "../../shared/bridge/api";
import { listen } from "../../shared/bridge/ipc";
import { isObject } from "../../shared/store";

export type SoundState = "idle" | "playing" | "ok" | "failed";
export interface SoundResult {
  ok: boolean;
  levelDb?: number;
  text?: string;
  translation?: string;
}

export function useSoundTest(onOk?: () => void) {
  const [state, setState] = useState<SoundState>("idle");
  const [result, setResult] = useState<SoundResult | null>(null);
  const ok = useRef(onOk);
  ok.current = onOk;
  useEffect(
    () =>
      listen("audio_test", (p) => {
        const r = (isObject(p) ? p : { ok: false }) as unknown as SoundResult;
        setResult(r);
        setState(r.ok === true ? "ok" : "failed");
        if (r.ok === true) ok.current?.();
      }),
    [],
  );
  const start = () => {
    setResult(null);
    setState("playing");
    api.audioTestStart().catch(() => setState("failed"));
  };
  return { state, result, start };
}
