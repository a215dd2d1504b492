import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ErrorBanner } from "../../src/main/Banners";
import { appName, onCallDetected } from "../../src/main/CallPrompt";
import { resetOnboarding } from "../../src/main/MainPage";
import { routeFor } from "../../src/main/route";
import { onboardingStore } from "../../src/shared/stores/onboarding";
import { bannerShown, checked } from "../../src/main/updates";
import {
  formatClock,
  formatClockMs,
  formatSize,
  isUnlimited,
  languageOptions,
  minutesLeftText,
  minutesText,
  planLabel,
  sttNowText,
} from "../../src/shared/format";
import { SHORTCUTS } from "../../src/shared/shortcuts";
import { liveStore, resetLive } from "../../src/shared/stores/live";
import { getLocale, setLocale } from "../../src/shared/stores/locale";
import { navigate, navigationStore } from "../../src/shared/stores/navigation";

const me = { email: "a@b.co", plan: "free", minutesUsed: 5, minutesLimit: 60, periodEnd: "" };

describe("route", () => {
  it.each([
    [false, false, me, false, "onboarding"],
    [false, true, me, true, "onboarding"],
    [true, true, null, false, "onboarding"],
    [true, true, null, true, "app"],
    [true, false, null, true, "legal"],
    [true, false, me, false, "legal"],
    [true, true, me, false, "app"],
  ] as const)("completed %s, consent %s, account %j, offline %s → %s", (completed, legalAccepted, account, offline, want) => {
    expect(routeFor({ completed, legalAccepted }, { me: account, offline })).toBe(want);
  });
});

describe("helpers", () => {
  it.each([
    ["pro", "Pro"],
    ["pro_byok", "Pro · your own keys"],
    ["unlimited", "Unlimited"],
    ["free", "Free"],
    ["", "Free"],
    [undefined, "Free"],
  ])("plan %s", (plan, label) => {
    expect(planLabel(plan)).toBe(label);
  });

  it.each([
    [{ ...me }, false, "5 / 60 min", "8 min"],
    [{ ...me, plan: "unlimited" }, true, "5 min used", null],
    [{ ...me, plan: "pro", minutesLimit: 100_000 }, true, "5 min used", null],
    [{ ...me, plan: "pro", minutesLimit: 99_999 }, false, "5 / 99999 min", "8 min"],
  ])("minutes of %j", (account, unlimited, text, left) => {
    expect([isUnlimited(account), minutesText(account), minutesLeftText(8, account)]).toEqual([unlimited, text, left]);
  });

  it.each([
    [0, "0:00"],
    [59.4, "0:59"],
    [59.5, "1:00"],
    [4503, "75:03"],
    [-5, "0:00"],
    [Number.NaN, "0:00"],
  ])("clock %d s", (s, text) => {
    expect(formatClock(s)).toBe(text);
  });

  it.each([
    ["en", "cloud", "no_model", "Now: in the cloud. No model downloaded yet."],
    ["ru", "cloud", "no_model", "Сейчас: в облаке. Модель ещё не скачана."],
    ["en", "local", "forced", "Now: on this device. You chose this mode."],
    ["ru", "local", "forced", "Сейчас: на этом устройстве. Вы выбрали этот режим."],
  ] as const)("recognition now (%s, %s, %s) reads as sentences", (locale, effective, reason, want) => {
    setLocale(locale);
    try {
      expect(sttNowText(effective, reason)).toBe(want);
    } finally {
      setLocale("en");
    }
  });

  it("clock from milliseconds", () => {
    expect(formatClockMs(61_499)).toBe("1:01");
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_400_000, "5.1 MB"],
  ])("size %d", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("language options", () => {
    const plain = languageOptions(false);
    const auto = languageOptions(true);
    expect([plain.length, plain[0], plain.at(-1)!.value, auto.length, auto[0]]).toEqual([
      30,
      { value: "en", label: "English · EN" },
      "fa",
      31,
      { value: "", label: "Auto-detect" },
    ]);
  });

  it("shortcuts in their order", () => {
    expect(SHORTCUTS.map((s) => s.keys)).toEqual(["Alt+Super+S", "Alt+Super+Space", "Alt+Super+L", "Alt+Super+P", "Alt+Super+O"]);
    expect(SHORTCUTS[0].label).toBe("hotkeys.toggle");
  });

  it("navigation replaces the screen and its parameter", () => {
    navigate("history", "m1");
    navigate("settings");
    expect(navigationStore.get()).toEqual({ screen: "settings", param: null });
  });
});

describe("update banner", () => {
  const none = { available: null, dismissed: null, installing: false };
  it.each([
    ["available", none, { available: true, version: "1.2.0" }, false, "1.2.0", true],
    ["without a version", none, { available: true }, false, "", true],
    ["during a session", none, { available: true, version: "1.2.0" }, true, "1.2.0", false],
    ["not available clears it", { ...none, available: "1.2.0" }, { available: false }, false, null, false],
    ["dismissed", { ...none, dismissed: "1.2.0" }, { available: true, version: "1.2.0" }, false, "1.2.0", false],
    ["newer than the dismissed", { ...none, dismissed: "1.2.0" }, { available: true, version: "1.2.1" }, false, "1.2.1", true],
  ])("%s", (_n, from, result, active, version, shown) => {
    const s = checked(from, result);
    expect([s.available, bannerShown(s, active)]).toEqual([version, shown]);
  });
});

describe("call detection", () => {
  it.each([
    ["off", false, "ignore"],
    ["auto", true, "toast"],
    ["ask", false, "prompt"],
    ["ask", true, "none"],
  ])("%s with a session %s → %s", (setting, current, want) => {
    expect(onCallDetected(setting, current)).toBe(want);
  });

  it("names a browser call by the dictionary, in the interface language", () => {
    const before = getLocale();
    try {
      setLocale("ru");
      expect([appName("browser"), appName("Zoom")]).toEqual(["браузере", "Zoom"]);
    } finally {
      setLocale(before);
    }
  });
});

describe("sign-out", () => {
  it("resets the stored onboarding record so that it runs again", () => {
    onboardingStore.set({ step: "done", completed: true, legalAccepted: true, soundOk: true });
    resetOnboarding();
    expect(JSON.parse(localStorage.getItem("lorva.onboarding")!)).toEqual({ step: "welcome", completed: false, legalAccepted: false, soundOk: false });
  });
});

describe("error banner", () => {
  it.each([
    ["session_unauthorized", "", "listening", ["This session is no longer authorised. Sign in again or start a new one.", "Dismiss"]],
    ["session_unauthorized", "", "stopped", ["This session is no longer authorised. Sign in again or start a new one.", "Start again", "Dismiss"]],
    ["provider_down", "", "idle", ["Something went wrong: provider_down", "Dismiss"]],
    ["provider_down", "503 from upstream", "idle", ["Something went wrong: 503 from upstream", "Dismiss"]],
    ["quota_exceeded", "x", "listening", ["Minutes are over. Upgrade to keep going.", "Upgrade", "Dismiss"]],
  ])("%s %j while %s", (code, message, engine, texts) => {
    liveStore.set((s) => ({ ...s, engine, lastError: { code, message, retryable: false, seq: 1 } }));
    const html = renderToStaticMarkup(createElement(ErrorBanner));
    expect(html).toMatch(/^<div role="alert"/);
    expect([...html.matchAll(/>([^<>]+)</g)].map((m) => m[1])).toEqual(texts);
    resetLive();
  });
});
