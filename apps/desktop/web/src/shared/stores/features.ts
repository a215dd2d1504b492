import { invoke, listen } from "../bridge/ipc";
import type { FeatureName, Features } from "../bridge/types";
import { createStore, isObject } from "../store";
import { DEFAULT_FEATURES } from "../model/settings";

export const featuresStore = createStore<Features>({ ...DEFAULT_FEATURES });
export const FEATURE_CARDS: FeatureName[] = ["transcript", "translation", "prompter", "recording"];

const fromPayload = (p: unknown): Features => ({ ...DEFAULT_FEATURES, ...(isObject(p) ? p : {}) });

let active = false;

// Every change of the map is counted. An answer to a request sent before the
// last change is older than what the page shows and is dropped.
let changes = 0;
function change(next: Features): void {
  changes++;
  featuresStore.set(next);
}

// Switches shown before the host has said anything since, by the change that
// made them: a refusal takes back only its own, still unanswered, switch.
const unanswered = new Map<FeatureName, number>();
function fromHost(next: Features): void {
  unanswered.clear();
  change(next);
}

// A page that asks for the settings anyway hands its request in, so that
// the settings are asked for once.
export function subscribeFeatures(settings?: Promise<unknown>): () => void {
  if (active) return () => {};
  active = true;
  const stop = listen("features", (p) => fromHost(fromPayload(p)));
  const asked = changes;
  (settings ?? invoke("get_settings"))
    .then((s) => {
      if (changes === asked && isObject(s) && isObject(s.features)) fromHost(fromPayload(s.features));
    })
    .catch(() => {});
  return () => {
    stop();
    active = false;
  };
}

export async function switchFeature(name: FeatureName, on: boolean): Promise<void> {
  const was = featuresStore.get()[name];
  change({ ...featuresStore.get(), [name]: on });
  const asked = changes;
  unanswered.set(name, asked);
  try {
    const answer = await invoke("set_feature", { name, on });
    if (changes === asked && isObject(answer)) fromHost(fromPayload(answer));
  } catch (err) {
    if (unanswered.get(name) === asked) {
      unanswered.delete(name);
      change({ ...featuresStore.get(), [name]: was });
    }
    throw err;
  }
}
