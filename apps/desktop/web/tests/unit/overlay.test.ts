import { describe, expect, it } from "vitest";
import { appearanceVars, mergeAppearance, readOverlayQuery } from "../../src/overlay/query";
import { initialOverlay, overlayReduce, type OverlayAction, type OverlayState } from "../../src/overlay/reducer";
import { sameRegions, toRegions } from "../../src/overlay/regions";
import { demoRound } from "../../src/overlay/demo";

const ev = (name: string, payload: Record<string, unknown>): OverlayAction => ({ type: "event", name, payload });
const say = (id: string, text: string, isFinal = true) => ev("transcript", { utteranceId: id, channel: "speaker", text, lang: "en", isFinal, speaker: "" });
const run = (actions: OverlayAction[], from: OverlayState = initialOverlay) => actions.reduce(overlayReduce, from);

describe("overlay reducer", () => {
  it.each<[string, OverlayAction[], (s: OverlayState) => unknown, unknown]>([
    ["a final empty line removes it; its late translation is ignored",
      [say("a", "hi"), say("b", "yo"), say("a", ""), ev("translation", { utteranceId: "a", text: "привет", isFinal: true })],
      (s) => s.utterances.map((u) => [u.id, u.translation]), [["b", undefined]]],
    ["an update keeps the line's translation",
      [say("a", "hi", false), ev("translation", { utteranceId: "a", text: "при", isFinal: false }), say("a", "hi there")],
      (s) => s.utterances.map((u) => [u.original, u.final, u.translation, u.translationFinal]), [["hi there", true, "при", false]]],
    ["the 51st line drops the oldest",
      Array.from({ length: 51 }, (_, i) => say(`u${i}`, "x")),
      (s) => [s.utterances.length, s.utterances[0].id], [50, "u1"]],
    ["chunks append; a new id replaces; manual comes from the first chunk that carries it",
      [ev("suggestion", { id: "s1", chunkTarget: "Hel", chunkNative: "" }), ev("suggestion", { id: "s1", chunkTarget: "lo", chunkNative: "При", done: true }),
        ev("suggestion", { id: "s2", chunkTarget: "", chunkNative: "" }), ev("suggestion", { id: "s2", chunkTarget: "A", manual: true }),
        ev("suggestion", { id: "s2", chunkTarget: "B", manual: false })],
      (s) => s.suggestion, { id: "s2", utteranceId: undefined, target: "AB", native: "", done: false, manual: true }],
    ["a reworded answer streams under the finished one's id and replaces it",
      [ev("suggestion", { id: "s1", chunkTarget: "Old answer.", chunkNative: "Старый.", done: true }), ev("suggestion", { id: "s1", chunkTarget: "", chunkNative: "" }),
        ev("suggestion", { id: "s1", chunkTarget: "Short." }), ev("suggestion", { id: "s1", chunkTarget: "", chunkNative: "Кратко.", done: true })],
      (s) => s.suggestion, { id: "s1", utteranceId: undefined, target: "Short.", native: "Кратко.", done: true, manual: undefined }],
    ["reconnecting sets the strip, another state clears only that strip",
      [ev("state", { state: "reconnecting" }), ev("state", { state: "listening" }), ev("error", { code: "x", message: "m" }), ev("state", { state: "paused" })],
      (s) => [s.engine, s.strip], ["paused", { kind: "error", message: "m", code: "x" }]],
    ["quota: warn, over, and a plain quota clears only a low strip",
      [ev("quota", { minutesLeft: 8, warn: true }), ev("quota", { minutesLeft: 9 })],
      (s) => s.strip, null],
    ["a plain quota leaves an error strip",
      [ev("error", { code: "stt_stalled", message: "" }), ev("quota", { minutesLeft: 9 })],
      (s) => s.strip, { kind: "error", message: "", code: "stt_stalled" }],
    ["over wins over warn",
      [ev("quota", { minutesLeft: 0, warn: true, over: true })],
      (s) => s.strip, { kind: "quota_over", minutesLeft: 0 }],
    ["quota_exceeded is the over strip; quiet codes show",
      [ev("error", { code: "quota_exceeded", message: "m" }), ev("error", { code: "audio_restarted", message: "" })],
      (s) => s.strip, { kind: "error", message: "", code: "audio_restarted" }],
    ["pin copies the current suggestion; a new one keeps the pin; unpin drops it",
      [{ type: "pin" }, ev("suggestion", { id: "s1", chunkTarget: "A", done: true }), { type: "pin" }, ev("suggestion", { id: "s2", chunkTarget: "B" })],
      (s) => [s.pinned?.id, s.suggestion?.id, run([{ type: "unpin" }], s).pinned], ["s1", "s2", null]],
    ["a new session empties the panels",
      [ev("state", { state: "listening" }), say("a", "old"), ev("suggestion", { id: "s1", chunkTarget: "Old.", done: true }), { type: "pin" },
        ev("state", { state: "stopped" }), ev("state", { state: "connecting" })],
      (s) => [s.utterances, s.suggestion, s.pinned, s.engine], [[], null, null, "connecting"]],
    ["a reconnect keeps the lines and answers",
      [ev("state", { state: "listening" }), say("a", "x"), ev("suggestion", { id: "s1", chunkTarget: "A" }),
        ev("state", { state: "reconnecting" }), ev("state", { state: "connecting" }), ev("state", { state: "listening" })],
      (s) => [s.utterances.length, s.suggestion?.id], [1, "s1"]],
    ["reset", [say("a", "x"), ev("state", { state: "listening" }), { type: "reset" }], (s) => s, initialOverlay],
  ])("%s", (_n, actions, pick, want) => {
    expect(pick(run(actions))).toEqual(want);
  });
});

describe("overlay appearance", () => {
  it.each([
    ["", {}, { opacity: 85, fontSize: 15, theme: "dark" }],
    ["?opacity=10&fontSize=20&theme=light", { opacity: 60 }, { opacity: 10, fontSize: 20, theme: "light" }],
    ["?opacity=&fontSize=abc&theme=blue", { opacity: 60, fontSize: 13, theme: "auto" }, { opacity: 60, fontSize: 13, theme: "auto" }],
    ["?opacity=%20&fontSize=1e400", { fontSize: "big", theme: 3 }, { opacity: 85, fontSize: 15, theme: "dark" }],
  ])("query %j over settings %j", (search, settings, want) => {
    expect(mergeAppearance(settings, readOverlayQuery(search).overrides)).toEqual(want);
  });

  it.each([
    [10, "0.3"],
    [20, "0.3"],
    [85, "0.85"],
    [140, "1"],
  ])("opacity %d gives alpha %s", (opacity, alpha) => {
    expect(appearanceVars({ opacity, fontSize: 16, theme: "dark" })).toEqual({ "--ov-fs": "16px", "--ov-alpha": alpha });
  });

  it.each([
    ["", "speech", false, false, false],
    ["?w=prompter&demo=1", "prompter", true, false, false],
    ["?w=both&demo=1&clean=1&embed=1", "both", true, true, true],
    ["?w=left&demo=true&embed=0", "speech", false, false, false],
  ])("reads %s", (search, panel, demo, clean, embed) => {
    expect(readOverlayQuery(search)).toMatchObject({ panel, demo, clean, embed });
  });
});

describe("regions", () => {
  it("rounds to whole pixels and skips boxes under a pixel", () => {
    expect(
      toRegions([
        { x: 1.4, y: 2.6, width: 10.5, height: 20.2 },
        { x: 0, y: 0, width: 0.9, height: 30 },
        { x: 0, y: 0, width: 30, height: 0 },
        { x: 5, y: 5, width: 1, height: 1 },
      ]),
    ).toEqual([
      { x: 1, y: 3, w: 11, h: 20 },
      { x: 5, y: 5, w: 1, h: 1 },
    ]);
  });

  const r = (x: number, w = 10) => ({ x, y: 0, w, h: 10 });
  it.each([
    ["both empty", [], [], true],
    ["same", [r(1), r(2)], [r(1), r(2)], true],
    ["another order", [r(1), r(2)], [r(2), r(1)], false],
    ["one more", [r(1)], [r(1), r(2)], false],
    ["one number", [r(1, 10)], [r(1, 11)], false],
  ])("%s", (_n, a, b, same) => {
    expect(sameRegions(a, b)).toBe(same);
  });
});

describe("demonstration", () => {
  it.each([
    [false, 351, 33_266],
    [true, 344, 24_766],
  ])("clean %s: %d events, restart after %d ms", (clean, events, restart) => {
    const { feed, restartAfter } = demoRound(clean);
    expect([feed.length, restartAfter, feed[0].at]).toEqual([events, restart, 800]);
  });
});
