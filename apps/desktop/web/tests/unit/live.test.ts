import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LiveScreen } from "../../src/main/screens/LiveScreen";
import {
  applyLiveEvent,
  changeLanguages,
  liveStore,
  MAX_SUGGESTIONS,
  MAX_UTTERANCES,
  resetLive,
  restartSession,
  setLiveClock,
  startLiveSession,
  subscribeLive,
  syncEngineState,
} from "../../src/shared/stores/live";
import { defaultSettings } from "../../src/shared/model/settings";
import { settingsStore } from "../../src/shared/stores/settings";
import { flush, host } from "./host";

setLiveClock(() => 1000);
beforeEach(() => {
  host.reset();
  resetLive();
  settingsStore.set(defaultSettings());
});

type Ev = [string, Record<string, unknown>];
const play = (events: Ev[]) => events.forEach(([n, p]) => applyLiveEvent(n, p));
const tr = (id: string, text: string, isFinal = false, channel = "speaker"): Ev => [
  "transcript",
  { utteranceId: id, channel, text, lang: "en", isFinal, speaker: "" },
];
const listening: Ev = ["state", { state: "listening" }];
const lines = () => liveStore.get().current?.utterances.map((u) => [u.id, u.original, u.final, u.translation ?? null]);

describe("live events", () => {
  it.each<[string, Ev[], unknown]>([
    ["a transcript before any state adds nothing", [tr("u1", "hi")], undefined],
    ["a running state creates the session first", [listening, tr("u1", "hi")], [["u1", "hi", false, null]]],
    ["updates keep the line's place", [listening, tr("u1", "a"), tr("u2", "b"), tr("u1", "a b", true)], [["u1", "a b", true, null], ["u2", "b", false, null]]],
    ["an empty final removes the only line", [listening, tr("u1", "hi"), tr("u1", "", true)], []],
    ["an empty partial keeps it", [listening, tr("u1", "hi"), tr("u1", "")], [["u1", "", false, null]]],
    ["translation of a known line", [listening, tr("u1", "hi", true), ["translation", { utteranceId: "u1", text: "привет", isFinal: true }]], [["u1", "hi", true, "привет"]]],
    ["translation of an unknown line is ignored", [listening, ["translation", { utteranceId: "zz", text: "x", isFinal: true }]], []],
    ["stopped ends the session", [listening, tr("u1", "hi"), ["state", { state: "stopped" }]], undefined],
    ["a fatal error state ends it", [listening, ["state", { state: "error:stt_failed" }]], undefined],
    ["idle does not begin one", [["state", { state: "idle" }]], undefined],
  ])("%s", (_n, events, want) => {
    play(events);
    expect(lines()).toEqual(want);
  });

  it("keeps the last 500 lines and 100 suggestions", () => {
    play([listening]);
    for (let i = 0; i <= MAX_UTTERANCES; i++) play([tr(`u${i}`, "x")]);
    for (let i = 0; i <= MAX_SUGGESTIONS; i++) play([["suggestion", { id: `s${i}`, chunkTarget: "", chunkNative: "", done: false }]]);
    const c = liveStore.get().current!;
    expect([c.utterances.length, c.utterances[0].id]).toEqual([500, "u1"]);
    expect([c.suggestions.length, c.suggestions[0].id]).toEqual([100, "s1"]);
  });

  it("appends suggestion chunks per id", () => {
    play([
      listening,
      ["suggestion", { id: "m1", chunkTarget: "", chunkNative: "", done: false, manual: true }],
      ["suggestion", { id: "m1", chunkTarget: "Su", chunkNative: "", done: false }],
      ["suggestion", { id: "m1", chunkTarget: "re", chunkNative: "", done: false }],
      ["suggestion", { id: "m1", chunkTarget: "", chunkNative: "Да", done: true }],
    ]);
    expect(liveStore.get().current!.suggestions).toEqual([
      { id: "m1", utteranceId: undefined, target: "Sure", native: "Да", done: true, manual: true, at: 1000 },
    ]);
  });

  it("starts a finished suggestion over when a reworded answer streams under its id", () => {
    const chunk = (target: string, done: boolean): Ev => ["suggestion", { id: "m1", chunkTarget: target, chunkNative: "", done }];
    play([listening, chunk("Sure", false), chunk("", true), chunk("", false), chunk("Sure, and more", false), chunk("", true)]);
    expect(liveStore.get().current!.suggestions.map((x) => [x.target, x.done])).toEqual([["Sure, and more", true]]);
  });

  it("counts quiet errors without showing them", () => {
    play([
      ["error", { code: "translate_failed", message: "", retryable: true }],
      ["error", { code: "stt_stalled", message: "no text", retryable: true }],
      ["error", { code: "suggest_failed", message: "", retryable: true }],
    ]);
    expect(liveStore.get().lastError).toEqual({ code: "stt_stalled", message: "no text", retryable: true, seq: 2 });
  });

  it("stores latency, levels and quota as they come", () => {
    play([["latency", { totalMs: 900 }], ["levels", { speaker: 0.5, mic: 0.1 }], ["quota", { minutesLeft: 8, warn: true }]]);
    const s = liveStore.get();
    expect([s.latency, s.levels, s.quota]).toEqual([{ totalMs: 900 }, { speaker: 0.5, mic: 0.1 }, { minutesLeft: 8, warn: true }]);
  });
});

describe("starting a session", () => {
  it("a refused start leaves no local session behind", async () => {
    host.replies.set("start_session", () => Promise.reject("already running"));
    const p = startLiveSession({ targetLang: "ru", sourceLang: "", presetId: null });
    expect(liveStore.get().current).not.toBeNull(); // shown at once
    await expect(p).rejects.toThrow("already running");
    expect(liveStore.get().current).toBeNull();
    expect(liveStore.get().lastStart).toEqual({ targetLang: "ru", sourceLang: "", presetId: null });
  });

  it("a refused start again keeps the error; a start that succeeds ends it", async () => {
    play([["error", { code: "stt_failed", message: "gone", retryable: true }]]);
    host.replies.set("start_session", () => Promise.reject("already running"));
    await expect(restartSession()).rejects.toThrow("already running");
    expect(liveStore.get().lastError).toMatchObject({ code: "stt_failed", message: "gone" });
    host.replies.set("start_session", null);
    await restartSession();
    expect(liveStore.get().lastError).toBeNull();
  });

  it("an error raised while the start is under way stays after it", async () => {
    play([["error", { code: "stt_failed", message: "before", retryable: true }]]);
    let answer: (v: null) => void = () => {};
    host.replies.set("start_session", () => new Promise<null>((r) => (answer = r)));
    const started = startLiveSession({ targetLang: "ru" });
    await flush();
    play([["error", { code: "audio_lost", message: "during", retryable: false }]]);
    answer(null);
    await started;
    expect(liveStore.get().lastError).toMatchObject({ code: "audio_lost", message: "during" });
  });

  it("retry uses the last start, else the settings' languages", async () => {
    host.replies.set("start_session", null);
    settingsStore.set({ ...defaultSettings(), languages: { source: "de", target: "ru" } });
    await restartSession();
    await startLiveSession({ targetLang: "en", presetId: "p1" });
    await restartSession();
    expect(host.calls.map((c) => c.args)).toEqual([
      '{"targetLang":"ru","sourceLang":"de"}',
      '{"targetLang":"en","presetId":"p1"}',
      '{"targetLang":"en","presetId":"p1"}',
    ]);
    expect(liveStore.get().current).toMatchObject({ id: "sess-1000", targetLang: "en", presetId: "p1" });
  });

  it("changing languages tells the host, saves them and updates the session", async () => {
    host.replies.set("start_session", null);
    host.replies.set("set_session_languages", null);
    host.replies.set("set_settings", null);
    await startLiveSession({ targetLang: "ru" });
    await changeLanguages("en", "");
    expect(host.calls.map((c) => [c.cmd, c.args]).slice(1)).toEqual([
      ["set_session_languages", '{"targetLang":"en"}'],
      ["set_settings", expect.stringContaining('"languages":{"source":"","target":"en"}')],
    ]);
    expect(liveStore.get().current).toMatchObject({ targetLang: "en", sourceLang: "" });
  });

  it("subscribes once per page to the eight events", async () => {
    const stop = subscribeLive();
    const again = subscribeLive();
    await flush();
    expect(["state", "transcript", "error", "levels"].map((e) => host.listenerCount(e))).toEqual([1, 1, 1, 1]);
    host.fire("state", { state: "connecting" });
    expect(liveStore.get().engine).toBe("connecting");
    again();
    stop();
    expect(host.listenerCount("state")).toBe(0);
  });
});

describe("a page loaded during a session", () => {
  it.each([
    ["listening", "listening", true],
    ["paused", "paused", true],
    ["idle", "idle", false],
  ])("takes the engine's state %s", async (answer, engine, running) => {
    settingsStore.set({ ...defaultSettings(), languages: { source: "de", target: "en" } });
    host.replies.set("engine_state", answer);
    await syncEngineState();
    expect([liveStore.get().engine, liveStore.get().current !== null]).toEqual([engine, running]);
    if (running) expect(liveStore.get().current).toMatchObject({ sourceLang: "de", targetLang: "en" });
  });

  const startedAt = "2026-12-18T10:00:00.000+01:00";
  const running = { id: "m2", startedAt, endedAt: null, durationSec: 0, langs: { source: "", target: "ru" }, presetName: "", summary: "", firstLine: "" };
  const stored = {
    ...running,
    utterances: [
      { id: 7, channel: "speaker", tStartMs: 1500, original: "Shall we start?", translation: "Начнём?", speaker: "", speakerName: "" },
      { id: 8, channel: "mic", tStartMs: 4000, original: "Yes.", translation: "", speaker: "", speakerName: "" },
    ],
    suggestions: [{ id: 3, utteranceId: 7, textTarget: "Let's.", textNative: "Давайте.", accepted: false }],
  };
  const joined = () => {
    const c = liveStore.get().current!;
    return {
      startedAt: c.startedAt,
      lines: c.utterances.map((u) => [u.channel, u.original, u.final, u.translation ?? null]),
      answers: c.suggestions.map((x) => [x.target, x.native, x.done, x.stored ?? false]),
    };
  };

  it("takes the running meeting's start, lines and answers from the history", async () => {
    host.replies.set("engine_state", "listening");
    host.replies.set("history_list", [running]);
    host.replies.set("history_get", (a: { id: string }) => (a.id === "m2" ? stored : null));
    await syncEngineState();
    await vi.waitFor(() => expect(liveStore.get().current?.utterances).toHaveLength(2));
    expect(joined()).toEqual({
      startedAt: Date.parse(startedAt),
      lines: [["speaker", "Shall we start?", true, "Начнём?"], ["mic", "Yes.", true, null]],
      answers: [["Let's.", "Давайте.", true, true]],
    });
    expect(host.calls.map((c) => [c.cmd, c.args]).slice(1)).toEqual([
      ["history_list", '{"limit":1}'],
      ["history_get", '{"id":"m2"}'],
    ]);
  });

  it("keeps what arrived meanwhile after the stored meeting, a line stored meanwhile once", async () => {
    let list: (v: unknown) => void = () => {};
    host.replies.set("history_list", () => new Promise((r) => (list = r)));
    host.replies.set("history_get", stored);
    play([listening, tr("u9", "Yes.", true, "mic"), tr("u10", "And then", false)]);
    await flush();
    list([running]);
    await vi.waitFor(() => expect(liveStore.get().current?.utterances).toHaveLength(3));
    expect(joined().lines).toEqual([
      ["speaker", "Shall we start?", true, "Начнём?"],
      ["mic", "Yes.", true, null],
      ["speaker", "And then", false, null],
    ]);
  });

  it.each([
    ["an answer of this page offers rewording", false, true],
    ["one read back from the history does not: the service's id is gone", true, false],
  ])("%s", (_n, stored, offered) => {
    play([listening, ["suggestion", { id: "s1", chunkTarget: "Let's.", chunkNative: "", done: true }]]);
    liveStore.set((s) => ({ ...s, current: { ...s.current!, suggestions: s.current!.suggestions.map((x) => ({ ...x, stored })) } }));
    const html = renderToStaticMarkup(createElement(LiveScreen));
    expect([html.includes("Let&#x27;s."), html.includes("Shorter")]).toEqual([true, offered]);
  });

  it.each<[string, () => void, Ev]>([
    ["a session seen from its start asks nothing", () => host.replies.set("history_list", [running]), ["state", { state: "connecting" }]],
    ["without recording the newest meeting is another", () => {
      settingsStore.set({ ...defaultSettings(), features: { ...defaultSettings().features, recording: false } });
      host.replies.set("history_list", [running]);
    }, listening],
    ["an ended newest meeting is another", () => host.replies.set("history_list", [{ ...running, endedAt: startedAt }]), listening],
  ])("%s: the session runs from now, empty", async (_n, given, event) => {
    given();
    host.replies.set("history_get", stored);
    play([event]);
    await flush();
    await flush();
    expect(joined()).toEqual({ startedAt: 1000, lines: [], answers: [] });
    expect(host.calls.some((c) => c.cmd === "history_get")).toBe(false);
  });

  it("a state event while the question is out wins over the answer", async () => {
    let answer: (v: string) => void = () => {};
    host.replies.set("engine_state", () => new Promise<string>((r) => (answer = r)));
    const asked = syncEngineState();
    await flush();
    play([listening, ["state", { state: "stopped" }]]);
    answer("listening");
    await asked;
    expect([liveStore.get().engine, liveStore.get().current]).toEqual(["stopped", null]);
  });
});
