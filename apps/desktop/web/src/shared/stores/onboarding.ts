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

export type OnboardingAction =
  | { type: "next" }
  | { type: "back" }
  | { type: "goto"; step: OnboardingStep }
  | { type: "soundOk" }
  | { type: "finish" }
  | { type: "acceptLegal" }
  | { type: "reset" };

export function onboardingReduce(r: Onboarding, a: OnboardingAction): Onboarding {
  const at = ONBOARDING_STEPS.indexOf(r.step);
  switch (a.type) {
    case "next":
      return { ...r, step: ONBOARDING_STEPS[Math.min(at + 1, ONBOARDING_STEPS.length - 1)] };
    case "back":
      return { ...r, step: ONBOARDING_STEPS[Math.max(at - 1, 0)] };
    case "goto":
      return { ...r, step: a.step };
    case "soundOk":
      return { ...r, soundOk: true };
    case "finish":
      return { ...r, completed: true, step: "done" };
    case "acceptLegal":
      return { ...r, legalAccepted: true };
    case "reset":
      return { ...DEFAULTS };
  }
}

export function dispatchOnboarding(a: OnboardingAction): void {
  onboardingStore.set((r) => onboardingReduce(r, a));
}
