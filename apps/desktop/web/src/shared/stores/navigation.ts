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

export function navigate(screen: Screen, param: string | null = null): void {
  navigationStore.set({ screen, param });
}
