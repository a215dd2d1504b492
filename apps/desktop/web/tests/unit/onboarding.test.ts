import { beforeEach, describe, expect, it } from "vitest";
import { onModelDownload } from "../../src/main/onboarding/modelDownload";
import { codeInput, codeValid, emailValid, permissionsButtons, stepNumber } from "../../src/main/onboarding/rules";
import { switchStealth } from "../../src/main/screens/LiveScreen";
import { engineLine, latencyText, latencyWarn, levelPercent, outputDeviceValue } from "../../src/main/screens/formats";
import type { PermissionsStatus } from "../../src/shared/bridge/types";
import { localPrefs } from "../../src/shared/stores/localPrefs";
import {
  onboardingReduce,
  readOnboarding,
  type Onboarding,
  type OnboardingAction,
} from "../../src/shared/stores/onboarding";
import { toastsStore } from "../../src/shared/stores/toasts";
import { flush, host } from "./host";

const record = (o: Partial<Onboarding> = {}): Onboarding => ({ ...readOnboarding(undefined), ...o });

describe("onboarding record", () => {
  it.each<[string, Partial<Onboarding>, OnboardingAction, Partial<Onboarding>]>([
    ["next", { step: "welcome" }, { type: "next" }, { step: "languages" }],
    ["next on done stays", { step: "done" }, { type: "next" }, { step: "done" }],
    ["back", { step: "languages" }, { type: "back" }, { step: "welcome" }],
    ["back on welcome stays", { step: "welcome" }, { type: "back" }, { step: "welcome" }],
    ["goto", { step: "welcome" }, { type: "goto", step: "sound" }, { step: "sound" }],
    ["soundOk", {}, { type: "soundOk" }, { soundOk: true }],
    ["finish", { step: "hotkeys" }, { type: "finish" }, { step: "done", completed: true }],
    ["acceptLegal", { completed: true }, { type: "acceptLegal" }, { completed: true, legalAccepted: true }],
    ["reset", { step: "done", completed: true, legalAccepted: true, soundOk: true }, { type: "reset" }, {}],
  ])("%s", (_n, from, action, want) => {
    expect(onboardingReduce(record(from), action)).toEqual(record(want));
  });

  it.each([
    ["welcome", "email", 1],
    ["welcome", "code", 2],
    ["languages", "email", 3],
    ["privacy", "email", 4],
    ["permissions", "code", 5],
    ["sound", "email", 6],
    ["hotkeys", "email", 7],
    ["done", "email", 8],
  ] as const)("counts %s in the %s phase as step %i of 8", (step, phase, n) => {
    expect(stepNumber(step, phase)).toBe(n);
  });
});

describe("sign-in input", () => {
  it.each([
    ["a@b.co", true],
    [" a@b.co", false],
    ["a@b.co ", false],
    ["a b@c.de", false],
    ["a@b", false],
    ["a@@b.co", false],
    ["@b.co", false],
    ["ada.l@mail.example.org", true],
  ])("e-mail %j is valid: %s", (typed, ok) => {
    expect(emailValid(typed)).toBe(ok);
  });

  it.each([
    ["12-34 56", "123456", true],
    ["12345678", "123456", true],
    ["12a3", "123", false],
    ["", "", false],
  ])("code %j keeps %j", (typed, kept, ok) => {
    expect(codeInput(typed)).toBe(kept);
    expect(codeValid(codeInput(typed))).toBe(ok);
  });
});

describe("permissions step", () => {
  const p = (microphone: string, systemAudio: string) => ({ microphone, systemAudio }) as PermissionsStatus;
  it.each([
    ["before the first answer", null, { next: false, continueAnyway: false }],
    ["both granted", p("granted", "granted"), { next: true, continueAnyway: false }],
    ["system audio denied", p("granted", "denied"), { next: false, continueAnyway: true }],
    ["system audio unknown", p("granted", "unknown"), { next: false, continueAnyway: true }],
    ["both denied", p("denied", "denied"), { next: false, continueAnyway: false }],
    ["microphone missing only", p("unknown", "granted"), { next: false, continueAnyway: false }],
  ])("%s", (_n, status, want) => {
    expect(permissionsButtons(status)).toEqual(want);
  });
});

describe("model download events", () => {
  beforeEach(() => toastsStore.set([]));
  it.each([
    ["progress", { id: "m", receivedBytes: 25, totalBytes: 100 }, { m: 0.25 }, 0, 0],
    ["unknown total", { id: "m", receivedBytes: 25, totalBytes: 0 }, { m: 0 }, 0, 0],
    ["done", { id: "m", done: true }, {}, 1, 0],
    ["error keeps the progress", { id: "m", error: "disk full" }, { m: 0.5 }, 0, 1],
  ])("%s", (_n, event, want, refreshes, toasts) => {
    let refreshed = 0;
    expect(onModelDownload(event, { m: 0.5 }, () => refreshed++)).toEqual(want);
    expect([refreshed, toastsStore.get().length]).toEqual([refreshes, toasts]);
  });
});

describe("live screen formats", () => {
  it.each([
    [null, "—", false],
    [1400, "1.4 s", false],
    [2500, "2.5 s", false],
    [2501, "2.5 s", true],
    [12_345, "12.3 s", true],
  ])("latency %s ms reads %s", (ms, text, warn) => {
    expect([latencyText(ms), latencyWarn(ms)]).toEqual([text, warn]);
  });

  it.each([
    [0.424, 42],
    [0.425, 43],
    [1.7, 100],
    [-0.3, 0],
    [Number.NaN, 0],
  ])("level %s shows %i", (level, want) => {
    expect(levelPercent(level)).toBe(want);
  });

  it.each([
    ["error:quota_exceeded", { key: "home.state.error", vars: { code: "quota_exceeded" }, tone: "error", pulse: false }],
    ["listening", { key: "home.state.listening", tone: "accent", pulse: true }],
    ["paused", { key: "home.state.paused", tone: "warn", pulse: false }],
    ["reconnecting", { key: "home.state.reconnecting", tone: "warn", pulse: false }],
    ["idle", { key: "home.state.idle", tone: "dim", pulse: false }],
    ["stopped", { key: "home.state.stopped", tone: "dim", pulse: false }],
  ])("engine state %s", (engine, want) => {
    expect(engineLine(engine)).toEqual(want);
  });

  const dev = (id: string, isDefault = false) => ({ id, name: id, isDefault });
  it.each([
    ["the stored one", [dev("a"), dev("b", true)], "a", "a"],
    ["the default", [dev("a"), dev("b", true)], "", "b"],
    ["the first without a default", [dev("a"), dev("b")], "", "a"],
    ["the default when the stored one is gone", [dev("a"), dev("b", true)], "gone", "b"],
    ["nothing without devices", [], "", ""],
  ])("output device: %s", (_n, outputs, stored, want) => {
    expect(outputDeviceValue(outputs, stored)).toBe(want);
  });
});

describe("stealth switch", () => {
  beforeEach(() => {
    host.reset();
    toastsStore.set([]);
    localPrefs.set((p) => ({ ...p, stealth: false }));
  });

  it.each([
    ["accepted", () => null, true, []],
    ["refused", () => Promise.reject("stealth: not supported on this desktop"), false, ["Error: stealth: not supported on this desktop"]],
  ])("%s", async (_n, reply, want, toasts) => {
    host.replies.set("set_stealth", reply);
    await switchStealth(true);
    await flush();
    expect(localPrefs.get().stealth).toBe(want);
    expect(toastsStore.get().map((x) => x.text)).toEqual(toasts);
  });
});
