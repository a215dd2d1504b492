import { isObject, readJson, writeStorage, createStore } from "../store";

export const ONBOARDING_STEPS = ["welcome", "languages", "privacy", "permissions", "sound", "hotkeys", "done"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface Onboarding {
  step: OnboardingStep;
  completed: boolean;
  legalAccepted: boolean;
  soundOk: boolean;
}

const KEY = "lorva.onboarding";
const DEFAULTS: Onboarding = { step: "welcome", completed: false, legalAccepted: false, soundOk: false };

export function readOnboarding(stored: unknown): Onboarding {
  const merged = { ...DEFAULTS, ...(isObject(stored) ? stored : {}) } as Onboarding;
  if (!ONBOARDING_STEPS.includes(merged.step)) merged.step = "welcome";
  return merged;
}

export const onboardingStore = createStore<Onboarding>(readOnboarding(readJson(KEY)));
const save = () => writeStorage(KEY, JSON.stringify(onboardingStore.get()));
save();
onboardingStore.subscribe(save);
