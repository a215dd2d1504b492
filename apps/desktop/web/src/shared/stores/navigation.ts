import { createStore } from "../store";

export const SCREENS = ["home", "context", "live", "history", "settings"] as const;
export type Screen = (typeof SCREENS)[number];

export interface Navigation {
  screen: Screen;
  /** For `context` "new" or a preset id, for `history` a meeting id, for `settings` a pane id. */
  param: string | null;
}

// In memory only: a reload starts at the Session screen.
export const navigationStore = createStore<Navigation>({ screen: "home", param: null });

// A screen holding work that leaving would drop asks first: its guard
// answers whether the navigation may go ahead.
type LeaveGuard = (next: Navigation) => boolean;
let leaveGuard: LeaveGuard | null = null;

/** Sets the guard every navigation asks first; returns the function that removes it. */
export function guardLeave(guard: LeaveGuard): () => void {
  leaveGuard = guard;
  return () => {
    if (leaveGuard === guard) leaveGuard = null;
  };
}

export function navigate(screen: Screen, param: string | null = null): void {
  const next = { screen, param };
  if (leaveGuard && !leaveGuard(next)) return;
  navigationStore.set(next);
}
