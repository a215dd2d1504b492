import { invoke, listen } from "../bridge/ipc";
import type { FeatureName, Features } from "../bridge/types";
import { createStore, isObject } from "../store";
import { DEFAULT_FEATURES } from "../model/settings";

export const featuresStore = createStore<Features>({ ...DEFAULT_FEATURES });
export const FEATURE_CARDS: FeatureName[] = ["transcript", "translation", "prompter", "recording"];

const fromPayload = (p: unknown): Features => ({ ...DEFAULT_FEATURES, ...(isObject(p) ? p : {}) });

let active = false;

export function subscribeFeatures(): () => void {
  if (active) return () => {};
  active = true;
  const stop = listen("features", (p) => featuresStore.set(fromPayload(p)));
  invoke<Record<string, unknown> | undefined>("get_settings")
    .then((s) => {
      if (isObject(s) && isObject(s.features)) featuresStore.set(fromPayload(s.features));
    })
    .catch(() => {});
  return () => {
    stop();
    active = false;
  };
}

export async function switchFeature(name: FeatureName, on: boolean): Promise<void> {
  const before = featuresStore.get();
  featuresStore.set({ ...before, [name]: on });
  try {
    const answer = await invoke("set_feature", { name, on });
    if (isObject(answer)) featuresStore.set(fromPayload(answer));
  } catch (err) {
    featuresStore.set(before);
    throw err;
  }
}
