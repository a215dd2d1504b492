// What the overlay page reads from its address, once at load, and how it
// sets the panels' look from the settings and those overrides.
import { OVERLAY_DEFAULTS, type Theme } from "../shared/model/settings";
import { isObject } from "../shared/store";

export type PanelChoice = "speech" | "prompter" | "both";

export interface Appearance {
  opacity: number;
  fontSize: number;
  theme: Theme;
}

export interface OverlayQuery {
  panel: PanelChoice;
  overrides: Partial<Appearance>;
  demo: boolean;
  clean: boolean;
  /** Shown inside another page (the onboarding's preview): talks to nothing. */
  embed: boolean;
}

const THEMES: readonly string[] = ["dark", "light", "auto"];

// Only a finite number overrides: anything else would give the panels NaN styles.
function numberParam(raw: string | null): number | undefined {
  if (raw === null || raw.trim() === "") return undefined;
  const n = Number(raw);
  return Number.isFinite(n) ? n : undefined;
}

export function readOverlayQuery(search: string): OverlayQuery {
  const q = new URLSearchParams(search);
  const w = q.get("w");
  const overrides: Partial<Appearance> = {};
  const theme = q.get("theme");
  if (theme !== null && THEMES.includes(theme)) overrides.theme = theme as Theme;
  const opacity = numberParam(q.get("opacity"));
  if (opacity !== undefined) overrides.opacity = opacity;
  const fontSize = numberParam(q.get("fontSize"));
  if (fontSize !== undefined) overrides.fontSize = fontSize;
  return {
    panel: w === "prompter" || w === "both" ? w : "speech",
    overrides,
    demo: q.get("demo") === "1",
    clean: q.get("clean") === "1",
    embed: q.get("embed") === "1",
  };
}

/** Defaults, then the settings' overlay record, then the address's overrides, which always win. */
export function mergeAppearance(settingsOverlay: unknown, overrides: Partial<Appearance>): Appearance {
  const fromSettings: Partial<Appearance> = {};
  if (isObject(settingsOverlay)) {
    const { opacity, fontSize, theme } = settingsOverlay;
    if (typeof opacity === "number" && Number.isFinite(opacity)) fromSettings.opacity = opacity;
    if (typeof fontSize === "number" && Number.isFinite(fontSize)) fromSettings.fontSize = fontSize;
    if (typeof theme === "string" && THEMES.includes(theme)) fromSettings.theme = theme as Theme;
  }
  return { ...OVERLAY_DEFAULTS, ...fromSettings, ...overrides };
}

/** The root element's style variables for an appearance. */
export function appearanceVars(a: Appearance): Record<"--ov-fs" | "--ov-alpha", string> {
  const alpha = Math.min(100, Math.max(30, a.opacity)) / 100;
  return { "--ov-fs": `${a.fontSize}px`, "--ov-alpha": String(alpha) };
}
