// The onboarding's plain rules, apart from the drawing so tables can test them.
import type { Permission, PermissionsStatus } from "../../shared/bridge/types";
import type { OnboardingStep } from "../../shared/stores/onboarding";

export const DISPLAYED_STEPS = ["signin", "code", "languages", "privacy", "permissions", "sound", "hotkeys", "done"] as const;
export type DisplayedStep = (typeof DISPLAYED_STEPS)[number];
export type SignInPhase = "email" | "code";

/** Position (from 1) of the step as the header counts it. */
export function stepNumber(step: OnboardingStep, phase: SignInPhase): number {
  const shown: DisplayedStep = step === "welcome" ? (phase === "code" ? "code" : "signin") : step;
  return DISPLAYED_STEPS.indexOf(shown) + 1;
}

// Checked on the text as typed: blanks anywhere fail it.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const emailValid = (typed: string) => EMAIL.test(typed);
export const codeValid = (code: string) => /^\d{6}$/.test(code);

/** What the code input keeps of what was typed or pasted: the first six digits. */
export const codeInput = (typed: string) => typed.replace(/\D/g, "").slice(0, 6);

export interface PermissionsButtons {
  next: boolean;
  continueAnyway: boolean;
}

export function permissionsButtons(p: PermissionsStatus | null): PermissionsButtons {
  const granted = (x: Permission | undefined) => x === "granted";
  const mic = granted(p?.microphone);
  const sys = granted(p?.systemAudio);
  return { next: mic && sys, continueAnyway: mic && !sys };
}

/** Share of a model download, 0 while the total is unknown. */
export const downloadFraction = (received: number, total: number) => (total > 0 ? received / total : 0);
