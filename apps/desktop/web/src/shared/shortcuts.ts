// The host's global shortcuts as the pages show them, in the order every
// list shows them. On Linux the modifier pair is Alt+Super.
export interface Shortcut {
  /** Dictionary key of what the shortcut does. */
  label: string;
  keys: string;
}

export const SHORTCUT_KEYS = {
  toggle: "Alt+Super+S",
  suggest: "Alt+Super+Space",
  reset: "Alt+Super+L",
  pause: "Alt+Super+P",
  interactive: "Alt+Super+O",
} as const;

export const SHORTCUTS: readonly Shortcut[] = (["toggle", "suggest", "reset", "pause", "interactive"] as const).map(
  (id) => ({ label: `hotkeys.${id}`, keys: SHORTCUT_KEYS[id] }),
);
