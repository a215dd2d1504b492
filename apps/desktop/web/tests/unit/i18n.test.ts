import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "../../src/shared/i18n/en";
import { ru } from "../../src/shared/i18n/ru";
import { translate } from "../../src/shared/i18n";

function flatten(node: object, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(key, v);
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}
const EN = flatten(en);
const RU = flatten(ru);
const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

const GROUPS: Record<string, number> = {
  app: 2, common: 32, nav: 5, features: 13, onboarding: 82, hotkeys: 5, legal: 5, home: 30, context: 52, live: 25,
  history: 35, settings: 109, overlay: 47, toast: 3, langs: 31, callDetect: 7, errors: 23, offline: 1, updates: 3,
  support: 32,
};
const SAME_TEXT = [
  "app.name", "common.phase2", "common.phase3", "common.pro", "common.free", "nav.live",
  "onboarding.welcome.emailLabel", "onboarding.welcome.emailPlaceholder", "onboarding.sound.play", "context.goalHint",
  "live.title", "live.stealth", "settings.sections.ai", "settings.account.email", "settings.about.shell",
];

describe("dictionaries", () => {
  it("have the same keys and the same placeholders in both languages", () => {
    expect([...RU.keys()]).toEqual([...EN.keys()]);
    for (const [k, v] of EN) expect(placeholders(RU.get(k)!), k).toEqual(placeholders(v));
  });

  it("hold the listed groups with their key counts", () => {
    expect(Object.keys(en)).toEqual(Object.keys(GROUPS));
    for (const [g, n] of Object.entries(GROUPS)) expect(flatten((en as any)[g]).size, g).toBe(n);
    expect(EN.size).toBe(542);
  });

  it("translate every text except the fixed fifteen", () => {
    const same = [...EN].filter(([k, v]) => RU.get(k) === v).map(([k]) => k);
    expect(same.sort()).toEqual([...SAME_TEXT].sort());
    for (const [k, v] of [...EN, ...RU]) expect(v.trim(), k).not.toBe("");
  });

  it("list the languages in the fixed order, automatic first", () => {
    expect(Object.keys(en.langs).slice(0, 4)).toEqual(["auto", "en", "ru", "uk"]);
    expect(Object.keys(en.langs).at(-1)).toBe("fa");
  });

  it("use Linux wording only", () => {
    for (const [k, v] of [...EN, ...RU]) expect(v, k).not.toMatch(/[⌥⌘]|macOS|\bMac\b|Keychain|Apple Silicon|System Settings|Системные настройки/);
  });

  it("contain every key the code looks up", () => {
    const files: string[] = [];
    const walk = (d: string) => {
      for (const f of readdirSync(d)) {
        const p = join(d, f);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(f)) files.push(p);
      }
    };
    walk(join(__dirname, "../../src"));
    const keys = files.flatMap((f) => [...readFileSync(f, "utf8").matchAll(/\bt\("([\w.]+)"/g)].map((m) => m[1]));
    expect(keys.length).toBeGreaterThan(3);
    for (const k of keys) expect(EN.has(k), k).toBe(true);
  });
});

describe("translate", () => {
  it.each([
    ["ru", "nav.history", undefined, "История"],
    ["en", "nav.history", undefined, "History"],
    ["de", "nav.history", undefined, "History"], // unknown locale: English
    ["ru", "no.such.key", undefined, "no.such.key"],
    ["en", "errors.codes", undefined, "errors.codes"], // a group is not a text
    ["en", "nav.history.more", undefined, "nav.history.more"],
    ["en", "onboarding.stepOf", { n: 2, total: 8 }, "Step 2 of 8"],
    ["en", "onboarding.stepOf", { n: 2 }, "Step 2 of {total}"],
    ["en", "onboarding.stepOf", undefined, "Step {n} of {total}"],
    ["en", "onboarding.stepOf", { n: 0, total: "" }, "Step 0 of "],
    ["ru", "onboarding.stepOf", { n: 3, total: 8 }, "Шаг 3 из 8"],
    ["en", "common.notAvailable", { name: "{n}" }, "{n} is not available yet — running in mock mode."],
  ] as const)("%s %s %j", (locale, key, vars, want) => {
    expect(translate(locale, key, vars as any)).toBe(want);
  });
});
