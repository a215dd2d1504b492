import { useCallback, useSyncExternalStore } from "react";
import { translate, type Locale, type Vars } from "../i18n";
import { readStorage, writeStorage } from "../store";

const KEY = "lorva.locale";

export function chooseLocale(stored: string | null, browserLanguage: string | undefined): Locale {
  if (stored === "en" || stored === "ru") return stored;
  return (browserLanguage ?? "").toLowerCase().startsWith("ru") ? "ru" : "en";
}

let current: Locale = chooseLocale(readStorage(KEY), globalThis.navigator?.language);
const listeners = new Set<() => void>();

export function getLocale(): Locale {
  return current;
}

export function setLocale(locale: Locale): void {
  if (locale === current) return;
  current = locale;
  writeStorage(KEY, locale); // bare text, not JSON
  if (typeof document !== "undefined") document.documentElement.lang = locale;
  for (const l of [...listeners]) l();
}

export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Module-level lookup for code outside the component tree: reads the locale
// at call time.
export function t(key: string, vars?: Vars): string {
  return translate(current, key, vars);
}

export function useI18n() {
  const locale = useSyncExternalStore(subscribeLocale, getLocale, getLocale);
  const tl = useCallback((key: string, vars?: Vars) => translate(locale, key, vars), [locale]);
  return { t: tl, locale, setLocale };
}
