import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountStore, loadAccount, signOut, watchOffline, watchSessionExpiry } from "../../src/shared/stores/account";
import { errorAction, errorTextKey, sessionErrorText } from "../../src/shared/stores/errors";
import { featuresStore, subscribeFeatures, switchFeature } from "../../src/shared/stores/features";
import { localPrefs, setLocalPrefs } from "../../src/shared/stores/localPrefs";
import { chooseLocale, setLocale } from "../../src/shared/stores/locale";
import { translate } from "../../src/shared/i18n";
import { readOnboarding } from "../../src/shared/stores/onboarding";
import { DEFAULT_FEATURES, defaultSettings } from "../../src/shared/model/settings";
import {
  loadSettings,
  SAVE_TIMEOUT_MS,
  settingsStore,
  updateOverlay,
  updateSettings,
} from "../../src/shared/stores/settings";
import { failureText } from "../../src/shared/stores/serviceErrors";
import { showToast, toastError, toastsStore } from "../../src/shared/stores/toasts";
import { createStore } from "../../src/shared/store";
import { liveStore, subscribeLive } from "../../src/shared/stores/live";
import { routeFor } from "../../src/main/route";
import { flush, host } from "./host";

beforeEach(() => {
  host.reset();
  settingsStore.set(defaultSettings());
  localStorage.clear();
});

describe("settings saves", () => {
  it("load applies the answer and sends the stored microphone", async () => {
    localPrefs.set({ inputDevice: "mic-2", outputDevice: "", stealth: false });
    host.replies.set("get_settings", { overlay: { theme: "light", mode: "x" } });
    host.replies.set("set_input_device", null);
    const s = await loadSettings();
    expect(s.overlay).toEqual({ opacity: 85, fontSize: 15, theme: "light", mode: "x" });
    await flush();
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["get_settings", "{}"],
      ["set_input_device", '{"device":"mic-2"}'],
    ]);
  });

  it("a refused save rolls back and rejects", async () => {
    host.replies.set("set_settings", () => Promise.reject("disk full"));
    const p = updateSettings({ autostart: true });
    expect(settingsStore.get().autostart).toBe(true); // shown at once
    await expect(p).rejects.toThrow("disk full");
    expect(settingsStore.get()).toEqual(defaultSettings());
  });

  it("overlapping saves never undo each other", async () => {
    const answers: ((fail?: string) => void)[] = [];
    host.replies.set("set_settings", () => new Promise<null>((res, rej) => answers.push((f) => (f ? rej(f) : res(null)))));
    const first = updateOverlay({ opacity: 60 });
    const second = updateOverlay({ opacity: 40 });
    const third = updateOverlay({ fontSize: 20 });
    await flush();
    answers[0]("timeout"); // the first save fails while newer changes wait
    await flush();
    answers[1]();
    await Promise.all([first, second, third]);
    expect(settingsStore.get().overlay).toMatchObject({ opacity: 40, fontSize: 20 });
    const sent = host.calls.map((c) => JSON.parse(c.args).settings.overlay);
    expect(sent.map((o) => [o.opacity, o.fontSize])).toEqual([[60, 15], [40, 20]]);
  });

  it("a failure of the newest save goes back to what the host last accepted", async () => {
    host.replies.set("set_settings", null);
    await updateOverlay({ opacity: 70 });
    host.replies.set("set_settings", () => Promise.reject("offline"));
    await expect(updateOverlay({ opacity: 50 })).rejects.toThrow("offline");
    expect(settingsStore.get().overlay.opacity).toBe(70);
  });
});

describe("settings saves that hang", () => {
  const LIMIT = SAVE_TIMEOUT_MS;
  const opacities = () => host.calls.filter((c) => c.cmd === "set_settings").map((c) => JSON.parse(c.args).settings.overlay.opacity);
  const outcome = (p: Promise<unknown>) => p.then(() => "saved", (e: Error) => e.message);
  const toasts = () => toastsStore.get().map((x) => [x.text, x.kind]);
  const TIMED_OUT = "The settings were not saved: no answer within 10 s.";

  beforeEach(async () => {
    host.replies.set("set_settings", null);
    await updateOverlay({ opacity: 70 }); // the host has accepted 70; the bridge is loaded before the clock stops
    host.reset();
    toastsStore.set([]);
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("the next save goes out after the time limit, and the hung one rejects with an error toast", async () => {
    let calls = 0;
    host.replies.set("set_settings", () => (++calls === 1 ? new Promise(() => {}) : null));
    const first = outcome(updateOverlay({ opacity: 60 }));
    const second = outcome(updateOverlay({ opacity: 40 }));
    await vi.advanceTimersByTimeAsync(LIMIT - 1);
    expect([opacities(), toasts()]).toEqual([[60], []]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await first).toBe(TIMED_OUT);
    expect(await second).toBe("saved");
    expect([opacities(), toasts()]).toEqual([[60, 40], [[`Error: ${TIMED_OUT}`, "error"]]]);
    expect(settingsStore.get().overlay.opacity).toBe(40);
  });

  it("alone, it goes back to what the host last accepted; its late answer changes nothing", async () => {
    let late: (v: null) => void = () => {};
    host.replies.set("set_settings", () => new Promise((ok) => (late = ok)));
    const hung = outcome(updateOverlay({ opacity: 50 }));
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(await hung).toBe(TIMED_OUT);
    expect(settingsStore.get().overlay.opacity).toBe(70);
    late(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(settingsStore.get().overlay.opacity).toBe(70);

    host.replies.set("set_settings", null);
    expect(await outcome(updateOverlay({ opacity: 55 }))).toBe("saved");
    expect(opacities()).toEqual([50, 55]);
  });

  it.each(["en", "ru"] as const)("the hung save's toast is in the interface language (%s)", async (locale) => {
    setLocale(locale);
    try {
      host.replies.set("set_settings", () => new Promise(() => {}));
      const hung = outcome(updateOverlay({ opacity: 50 }));
      await vi.advanceTimersByTimeAsync(LIMIT);
      const message = translate(locale, "settings.saveNoAnswer", { seconds: 10 });
      expect(await hung).toBe(message);
      expect(toasts()).toEqual([[translate(locale, "toast.error", { message }), "error"]]);
    } finally {
      setLocale("en");
    }
  });

  it("a save that answers within the limit is not cut short", async () => {
    host.replies.set("set_settings", () => new Promise((ok) => setTimeout(() => ok(null), LIMIT - 1)));
    const save = outcome(updateOverlay({ opacity: 65 }));
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(await save).toBe("saved");
    expect([settingsStore.get().overlay.opacity, toasts()]).toEqual([65, []]);
  });
});

describe("features", () => {
  it("switch optimistically, take the host's map, roll back on refusal", async () => {
    host.replies.set("set_feature", { transcript: false });
    await switchFeature("transcript", false);
    expect(featuresStore.get()).toMatchObject({ transcript: false, translation: true });
    host.replies.set("set_feature", () => Promise.reject("no"));
    const p = switchFeature("prompter", false);
    expect(featuresStore.get().prompter).toBe(false);
    await expect(p).rejects.toThrow("no");
    expect(featuresStore.get().prompter).toBe(true);
  });

  describe("answers that arrive late", () => {
    // each command's answers wait until the test lets them go, in the order it chooses
    const held = new Map<string, ((v: unknown) => void)[]>();
    const hold = (cmd: string) => {
      held.set(cmd, []);
      host.replies.set(cmd, () => new Promise((ok, fail) => held.get(cmd)!.push((v) => (v instanceof Error ? fail(v.message) : ok(v)))));
    };
    const answer = async (cmd: string, i: number, v: unknown) => {
      held.get(cmd)![i](v);
      await flush();
    };
    const outcome = (p: Promise<unknown>) => p.then(() => "switched", (e: Error) => e.message);
    const off = () => Object.entries(featuresStore.get()).filter(([, v]) => !v).map(([k]) => k);
    let stop = () => {};
    beforeEach(async () => {
      featuresStore.set({ ...DEFAULT_FEATURES });
      hold("get_settings");
      hold("set_feature");
      stop = subscribeFeatures();
      await flush();
    });
    afterEach(() => stop());

    it.each([
      ["a features event", async () => host.fire("features", { prompter: false })],
      ["a switch", async () => void switchFeature("prompter", false).catch(() => {})],
    ])("the mount-time answer is dropped after %s", async (_n, change) => {
      await change();
      await flush();
      await answer("get_settings", 0, { features: { ...DEFAULT_FEATURES, recording: false } });
      expect(off()).toEqual(["prompter"]);
    });

    it("the mount-time answer is taken when nothing changed meanwhile", async () => {
      await answer("get_settings", 0, { features: { recording: false } });
      expect(off()).toEqual(["recording"]);
    });

    it("an older switch's answer does not undo a newer switch", async () => {
      const first = switchFeature("prompter", false);
      const second = switchFeature("recording", false);
      await flush();
      await answer("set_feature", 1, { ...DEFAULT_FEATURES, prompter: false, recording: false });
      await answer("set_feature", 0, { ...DEFAULT_FEATURES, prompter: false });
      await Promise.all([first, second]);
      expect(off()).toEqual(["prompter", "recording"]);
    });

    it("an older switch's refusal takes back only its own switch", async () => {
      const first = outcome(switchFeature("prompter", false));
      const second = outcome(switchFeature("recording", false));
      await flush();
      await answer("set_feature", 0, new Error("no"));
      expect(await first).toBe("no");
      expect(off()).toEqual(["recording"]);
      await answer("set_feature", 1, { ...DEFAULT_FEATURES, recording: false });
      expect(await second).toBe("switched");
      expect(off()).toEqual(["recording"]);
    });

    it.each([
      ["kept it", { prompter: false, translation: false }, ["translation", "prompter"]],
      ["did not take it", { prompter: true, translation: false }, ["translation"]],
    ])("a refusal changes nothing once the host has spoken since: it %s", async (_n, event, want) => {
      const p = outcome(switchFeature("prompter", false));
      await flush();
      host.fire("features", { ...DEFAULT_FEATURES, ...event });
      await answer("set_feature", 0, new Error("no"));
      expect(await p).toBe("no");
      expect(off()).toEqual(want);
    });

    it("a refusal of a switch made again since changes nothing", async () => {
      const first = outcome(switchFeature("prompter", false));
      const second = outcome(switchFeature("prompter", true));
      await flush();
      await answer("set_feature", 0, new Error("no"));
      expect(await first).toBe("no");
      expect(off()).toEqual([]);
      await answer("set_feature", 1, { ...DEFAULT_FEATURES });
      expect(await second).toBe("switched");
    });
  });
});

describe("device preferences", () => {
  it("send the microphone only when it changes, and persist", async () => {
    host.replies.set("set_input_device", () => Promise.reject("gone")); // ignored
    setLocalPrefs({ outputDevice: "out-1" });
    setLocalPrefs({ inputDevice: "" });
    await flush();
    expect(host.calls.map((c) => c.args)).toEqual(['{"device":""}']);
    expect(JSON.parse(localStorage.getItem("lorva.local")!)).toEqual({ inputDevice: "", outputDevice: "out-1", stealth: false });
  });
});

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());
  it("same text shows once and runs its own time", () => {
    vi.useFakeTimers();
    toastsStore.set([]);
    showToast("Saved");
    vi.advanceTimersByTime(3000);
    showToast("Saved", "error");
    expect(toastsStore.get().map((x) => [x.text, x.kind])).toEqual([["Saved", "error"]]);
    vi.advanceTimersByTime(3000);
    expect(toastsStore.get()).toHaveLength(1);
    vi.advanceTimersByTime(500);
    expect(toastsStore.get()).toEqual([]);
  });
});

describe("failures for people", () => {
  const REFUSED_404 = "The server refused the request (error 404).";
  const UNREACHABLE = "The server cannot be reached. Check the connection and try again.";
  it.each([
    ['POST /presets: http 404: {"error":"not found"}', REFUSED_404],
    ["GET /me: http 302: ", "The server refused the request (error 302)."],
    ["verify: http 401: denied", "The server refused the request (error 401)."],
    ["GET /presets: http 503: <html>down</html>", "The server has a problem right now (error 503). Try again later."],
    ["could not refresh the session: http 500", "The server has a problem right now (error 500). Try again later."],
    ["GET https://models.example/ggml-base.bin: HTTP status 404", REFUSED_404],
    ["POST /presets/p/files: http 429: slow", "The server is busy. Try again in a minute."],
    ["POST /presets", "The server is busy. Try again in a minute."],
    ["POST /presets: Couldn't connect to server", UNREACHABLE],
    ["GET https://models.example/ggml-base.bin: Could not resolve host: models.example", UNREACHABLE],
    ['account response: {"user": 5}', "The server's answer could not be used. Try again later."],
    ["see https://status.example/now", "The server's answer could not be used. Try again later."],
    // the application's own texts stand
    ["stealth: not supported on this desktop", "stealth: not supported on this desktop"],
    ["cannot write /media/ro/board call.md", "cannot write /media/ro/board call.md"],
    ["session expired, sign in again (http 401)", "session expired, sign in again (http 401)"],
    ["checksum mismatch: ab12 != cd34", "checksum mismatch: ab12 != cd34"],
  ])("%s", (raw, want) => {
    expect(failureText(raw)).toBe(want);
  });

  it("in the interface language, inside the error toast", () => {
    toastsStore.set([]);
    setLocale("ru");
    try {
      toastError('POST /presets: http 404: {"error":"not found"}');
      toastError(new Error("GET /presets: http 500: "));
    } finally {
      setLocale("en");
    }
    expect(toastsStore.get().map((x) => x.text)).toEqual([
      "Ошибка: Сервер отклонил запрос (ошибка 404).",
      "Ошибка: На сервере сбой (ошибка 500). Попробуйте позже.",
    ]);
  });
});

describe("store", () => {
  it("notifies only on a new identity", () => {
    const s = createStore({ a: 1 });
    const seen = vi.fn();
    s.subscribe(seen);
    s.set((v) => v);
    s.set({ a: 1 });
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe("locale and onboarding", () => {
  it.each([
    ["en", "ru-RU", "en"],
    ["ru", "en-US", "ru"],
    ["RU", "en-US", "en"],
    [null, "RU-ru", "ru"],
    [null, "uk", "en"],
    [null, undefined, "en"],
    ['"ru"', "en", "en"],
  ])("stored %s, browser %s → %s", (stored, browser, want) => {
    expect(chooseLocale(stored, browser)).toBe(want);
  });

  it.each([
    [{ step: "sound", soundOk: true }, { step: "sound", completed: false, legalAccepted: false, soundOk: true }],
    [{ step: "signin" }, { step: "welcome", completed: false, legalAccepted: false, soundOk: false }],
    ["junk", { step: "welcome", completed: false, legalAccepted: false, soundOk: false }],
  ])("onboarding %j", (stored, want) => {
    expect(readOnboarding(stored)).toEqual(want);
  });
});

describe("account", () => {
  const me = { email: "a@b.co", plan: "free", minutesUsed: 0, minutesLimit: 40, periodEnd: "" };
  it.each([
    ["an account", me, { me, loaded: true, offline: false }],
    ["signed out", null, { me: null, loaded: true, offline: false }],
    ["offline keeps the last account", { offline: true }, { me, loaded: true, offline: true }],
    ["a failure keeps the last account", () => Promise.reject("down"), { me, loaded: true, offline: true }],
  ])("%s", async (_n, reply, want) => {
    accountStore.set({ me, loaded: true, offline: false });
    host.replies.set("get_me", reply);
    await loadAccount();
    expect(accountStore.get()).toEqual(want);
  });

  it("sign-out clears the account only after the host agreed", async () => {
    accountStore.set({ me, loaded: true, offline: false });
    host.replies.set("auth_logout", () => Promise.reject("busy"));
    await expect(signOut()).rejects.toThrow();
    expect(accountStore.get().me).toEqual(me);
    host.replies.set("auth_logout", null);
    await signOut();
    expect(accountStore.get()).toEqual({ me: null, loaded: true, offline: false });
  });

  it("a call that found the session expired shows the sign-in, as at start, and no session error", async () => {
    accountStore.set({ me, loaded: true, offline: false });
    const stops = [watchSessionExpiry(), subscribeLive()];
    await vi.waitFor(() => expect(host.listenerCount("error")).toBe(2));
    host.fire("error", { code: "quota_exceeded", message: "out of minutes", retryable: false });
    expect(accountStore.get().me).toEqual(me);
    const lastError = liveStore.get().lastError;
    expect(lastError?.code).toBe("quota_exceeded");
    host.fire("error", { code: "session_expired", message: "session expired, sign in again (http 401)", retryable: false });
    expect(accountStore.get()).toEqual({ me: null, loaded: true, offline: false });
    expect(routeFor({ completed: true, legalAccepted: true }, accountStore.get())).toBe("onboarding");
    expect(liveStore.get().lastError).toBe(lastError);
    stops.forEach((s) => s());
  });

  describe("offline retry", () => {
    // node has no window: an event target stands in for the browser's online/offline events
    let browser: EventTarget;
    const asks = () => host.calls.filter((c) => c.cmd === "get_me").length;
    const online = () => browser.dispatchEvent(new Event("online"));

    beforeEach(async () => {
      // the bridge module is loaded before the clock stops
      host.replies.set("get_me", { offline: true });
      await loadAccount();
      host.reset();
      browser = new EventTarget();
      vi.stubGlobal("addEventListener", browser.addEventListener.bind(browser));
      vi.stubGlobal("removeEventListener", browser.removeEventListener.bind(browser));
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    });

    it("asks every 20 s and when the browser is online again, only while offline", async () => {
      accountStore.set({ me, loaded: true, offline: true });
      host.replies.set("get_me", { offline: true });
      const stop = watchOffline();
      await vi.advanceTimersByTimeAsync(19_999);
      expect(asks()).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(asks()).toBe(1);
      expect(accountStore.get()).toEqual({ me, loaded: true, offline: true });
      online();
      await vi.advanceTimersByTimeAsync(0);
      expect(asks()).toBe(2);

      // the service answers again: the account is back and the retries stop
      host.replies.set("get_me", me);
      await vi.advanceTimersByTimeAsync(20_000);
      expect(asks()).toBe(3);
      expect(accountStore.get()).toEqual({ me, loaded: true, offline: false });
      online();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(asks()).toBe(3);

      // stopped: neither the interval nor the online event asks any more
      accountStore.set({ me, loaded: true, offline: true });
      stop();
      online();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(asks()).toBe(3);
    });
  });
});

describe("session errors", () => {
  it.each([
    ["quota_exceeded", "errors.codes.quota_exceeded"],
    ["call_silent", "errors.codes.call_silent"],
    ["byok_key_required", "errors.codes.byok_key_missing"],
    ["byok_key_missing", "errors.codes.byok_key_missing"],
    ["provider_error", "errors.codes.unknown"],
    ["", "errors.codes.unknown"],
  ])("text of %s", (code, key) => expect(errorTextKey(code)).toBe(key));

  it.each([
    ["provider_error", "Gemini timeout", "Something went wrong: Gemini timeout"],
    ["provider_error", "", "Something went wrong: provider_error"],
    ["call_silent", "ignored", "Nothing was heard on either channel for five minutes, so the call was ended."],
  ])("banner text of %s / %s", (code, message, want) => expect(sessionErrorText(code, message)).toBe(want));

  it.each([
    ["quota_exceeded", false, true, "upgrade"],
    ["byok_key_missing", false, false, "byok"],
    ["byok_key_required", false, true, "byok"],
    ["mic_silent", true, false, "microphone"],
    ["session_unauthorized", false, false, "retry"],
    ["session_unauthorized", false, true, "none"],
    ["meeting_ended", false, false, "retry"],
    ["stt_failed", true, false, "retry"],
    ["stt_failed", true, true, "none"],
    ["call_silent", false, false, "none"],
    ["provider_error", false, false, "none"],
  ] as const)("action of %s retryable=%s running=%s → %s", (code, retryable, running, want) => {
    expect(errorAction(code, retryable, running)).toBe(want);
  });
});
