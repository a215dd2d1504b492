// The Settings screen's plain rules, apart from the drawing so tables can
// test them.
import type { ByokKey, ByokProvider } from "../../shared/bridge/types";

export const PANES = [
  "account",
  "features",
  "languages",
  "audio",
  "overlay",
  "hotkeys",
  "ai",
  "byok",
  "privacy",
  "startup",
  "updates",
  "support",
  "about",
] as const;
export type PaneId = (typeof PANES)[number];

export const paneAnchor = (id: string) => `s-${id}`;

export const PROVIDERS: readonly ByokProvider[] = ["anthropic", "deepl", "gemini", "groq", "openai"];

export const providerName = (p: string) => p.charAt(0).toUpperCase() + p.slice(1);

const GIB = 1024 ** 3;

/** A model's size in gigabytes: one decimal from 1 GiB up, two below. */
export function gbText(bytes: number): string {
  const gb = (Number.isFinite(bytes) ? Math.max(0, bytes) : 0) / GIB;
  return `${gb.toFixed(gb >= 1 ? 1 : 2)} GB`;
}

/** The parts of a provider's status line, as dictionary keys with their values. */
export function keyStatus(key: ByokKey | undefined): { key: string; vars?: Record<string, string> }[] {
  if (!key) return [{ key: "settings.byok.notSet" }];
  const parts: { key: string; vars?: Record<string, string> }[] = [
    key.hint ? { key: "settings.byok.configured", vars: { hint: key.hint } } : { key: "settings.byok.configuredNoHint" },
  ];
  if (key.proxy) parts.push({ key: "settings.byok.onServer" });
  if (key.local) parts.push({ key: "settings.byok.onThisMac" });
  return parts;
}
