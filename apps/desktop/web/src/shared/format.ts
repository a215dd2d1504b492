// Formatting helpers every screen shares. Texts come from the dictionaries
// of the current locale.
import { useEffect, useState } from "react";
import type { Me } from "./bridge/types";
import { t } from "./stores/locale";

export { isSessionActive } from "./stores/errors";

type Account = Pick<Me, "plan" | "minutesUsed" | "minutesLimit">;

const PLAN_KEYS: Record<string, string> = {
  pro: "common.pro",
  pro_byok: "common.proByok",
  unlimited: "common.unlimited",
};

export function planLabel(plan: string | null | undefined): string {
  return t(PLAN_KEYS[plan ?? ""] ?? "common.free");
}

export const UNLIMITED_MINUTES = 100_000;

export function isUnlimited(account: Account): boolean {
  return account.plan === "unlimited" || account.minutesLimit >= UNLIMITED_MINUTES;
}

export function minutesText(account: Account): string {
  return isUnlimited(account)
    ? t("common.minutesUsed", { used: account.minutesUsed })
    : t("common.minutesOf", { used: account.minutesUsed, limit: account.minutesLimit });
}

export function minutesLeftText(minutesLeft: number, account: Account | null | undefined): string | null {
  if (account && isUnlimited(account)) return null;
  return t("common.min", { n: minutesLeft });
}

export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const s = total % 60;
  return `${(total - s) / 60}:${String(s).padStart(2, "0")}`;
}

export function formatClockMs(ms: number): string {
  return formatClock(ms / 1000);
}

// Dates of meetings, in the interface language's format wherever they show:
// one form for the list, the view, the search hits and the Session screen.
export const localDateTime = (iso: string, locale: string) =>
  new Date(iso).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
export const langPair = (source: string, target: string) => `${(source || "auto").toUpperCase()} → ${target.toUpperCase()}`;

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** Where speech is recognised now, then why: two sentences. */
export function sttNowText(effective: string, reason: string): string {
  return `${t(effective === "local" ? "settings.ai.effectiveLocal" : "settings.ai.effectiveCloud")} ${t(`settings.ai.reasons.${reason}`)}`;
}

export const LANGUAGE_CODES = [
  "en", "ru", "uk", "kk", "es", "pt", "fr", "de", "it", "tr", "pl", "nl", "ar", "he", "hi",
  "zh", "ja", "ko", "vi", "id", "th", "cs", "ro", "hu", "el", "sv", "fi", "no", "da", "fa",
] as const;

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

export function languageOptions(withAuto: boolean): Option[] {
  const langs = LANGUAGE_CODES.map((code) => ({ value: code, label: `${t(`langs.${code}`)} · ${code.toUpperCase()}` }));
  return withAuto ? [{ value: "", label: t("langs.auto") }, ...langs] : langs;
}

/** Milliseconds since `startMs`, refreshed once a second; 0 without a start. */
export function useElapsed(startMs: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (startMs === null || startMs === undefined) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [startMs]);
  return startMs === null || startMs === undefined ? 0 : Math.max(0, now - startMs);
}
