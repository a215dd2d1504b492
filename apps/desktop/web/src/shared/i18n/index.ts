import { en, type Dictionary } from "./en";
import { ru } from "./ru";

export type Locale = "en" | "ru";
export const LOCALES: readonly Locale[] = ["en", "ru"];
export const dictionaries: Record<Locale, Dictionary> = { en, ru };

export type Vars = Record<string, string | number | boolean | null | undefined>;

function lookup(dict: unknown, key: string): string | undefined {
  let node = dict;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function fill(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    vars[name] !== undefined ? String(vars[name]) : whole,
  );
}

// Current locale, then English, then the key itself.
export function translate(locale: string, key: string, vars?: Vars): string {
  const dict = (dictionaries as Record<string, Dictionary>)[locale];
  const text = lookup(dict, key) ?? lookup(en, key) ?? key;
  return fill(text, vars);
}
