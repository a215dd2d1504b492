import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildFeed } from "../../src/shared/mock/feed";
import { Mock, MOCK_CODE } from "../../src/shared/mock/mock";

let m: Mock;
let events: [string, any][];
beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-12-17T12:00:00Z") });
  localStorage.clear();
  m = new Mock();
  events = [];
  const origDispatch = m.dispatch.bind(m);
  m.dispatch = (n, p, b) => {
    events.push([n, p]);
    origDispatch(n, p, b);
  };
});
afterEach(() => {
  m.bc?.close();
  vi.useRealTimers();
});

async function call(name: string, args?: object) {
  const p = m.invoke(name, args);
  p.catch(() => {});
  await vi.advanceTimersByTimeAsync(500);
  return p;
}
const FEED_NAMES = new Set(["state", "transcript", "translation", "suggestion", "latency", "quota", "error"]);

describe("scripted feed", () => {
  it.each([
    [800, true, 351, 29766],
    [800, false, 344, 21266],
    [0, false, 344, 20466],
  ])("start %i, failures %s: %i events, last at %i ms", (start, failures, count, last) => {
    const feed = buildFeed(start, failures);
    expect([feed.length, feed.at(-1)!.at]).toEqual([count, last]);
    expect(feed.every((e, i) => i === 0 || e.at >= feed[i - 1].at)).toBe(true);
  });

  it("a session plays it, and stop ends it with a summary", async () => {
    await call("start_session");
    await vi.advanceTimersByTimeAsync(21000);
    const feed = events.filter(([n]) => FEED_NAMES.has(n));
    expect(feed.length).toBe(344);
    expect(events.some(([n]) => n === "levels")).toBe(true);
    expect(m.state).toBe("listening");
    expect(m.lastSuggestion?.target).toHaveLength(98);
    events = [];
    await call("stop_session");
    await vi.advanceTimersByTimeAsync(2500);
    events = events.filter(([n]) => n !== "levels");
    expect(events.map(([n]) => n)).toEqual(["state", "summary"]);
    expect(events[1][1]).toMatchObject({ meetingId: "mock-1" });
    events = [];
    await call("stop_session"); // already stopped: nothing
    await vi.advanceTimersByTimeAsync(3000);
    expect(events).toEqual([]);
  });

  it("stop from idle emits nothing", async () => {
    await call("stop_session");
    await vi.advanceTimersByTimeAsync(5000);
    expect(events).toEqual([]);
  });
});

describe("commands", () => {
  it("sign-in accepts only the fixed code", async () => {
    await call("auth_request_code", { email: "a@b.co" });
    await expect(call("auth_verify", { email: "a@b.co", code: "000000" })).rejects.toThrow("invalid_code");
    const me = await call("auth_verify", { email: "a@b.co", code: MOCK_CODE });
    expect(me).toMatchObject({ email: "a@b.co", plan: "free", minutesUsed: 0, minutesLimit: 40 });
    expect(await call("get_me")).toEqual(me);
    await call("auth_logout");
    expect(await call("get_me")).toBeNull();
  });

  it("history pages with a strict cursor and searches both texts", async () => {
    const all = (await call("history_list")) as any[];
    expect(all.map((x) => x.id)).toEqual(["mock-1", "mock-2", "mock-3"]);
    expect(all[0]).not.toHaveProperty("utterances");
    const after = (await call("history_list", { cursor: all[1].startedAt })) as any[];
    expect(after.map((x) => x.id)).toEqual(["mock-3"]);
    expect(((await call("history_search", { q: " BURN " })) as any[]).map((h) => h.utteranceId)).toEqual([1]);
    expect(((await call("history_search", { q: "выписка" })) as any[]).map((h) => h.meetingId)).toEqual(["mock-3"]);
    expect(await call("history_search", { q: "  " })).toEqual([]);
  });

  it("exports a meeting as Markdown and as text", async () => {
    const md = await call("history_export", { id: "mock-1", format: "md" });
    const txt = await call("history_export", { id: "mock-1", format: "txt", translation: false });
    expect(md).toMatchInlineSnapshot(`
      "# Meeting 2026-12-17T09:00:00.000Z

      - Duration: 18 min 5 s
      - Languages: en → ru
      - Preset: Investor call

      ## Summary

      Goal: agree on the terms of the seed extension.
      Agreed: burn stays near 140K a month until the round closes.
      Open: who leads the round and when the data room opens.

      ## Transcript

      **Them [00:00]:** What is your monthly burn rate right now?
      > Какой у вас сейчас ежемесячный расход?

      **You [00:05]:** About 140K a month, mostly salaries.
      > Около 140 тысяч в месяц, в основном зарплаты.

      **Them [00:11]:** And how much runway does that give you?
      > И на сколько вам этого хватит?

      **You [00:16]:** Twenty-two months after the round closes.
      > На двадцать два месяца после закрытия раунда.

      ## AI answers

      - About 140K a month, mostly the team.
        (Около 140 тысяч в месяц, в основном команда.)
      - Twenty-two months of runway after the round.
        (Двадцать два месяца после раунда.)"
    `);
    expect(txt).toMatchInlineSnapshot(`
      "Meeting 2026-12-17T09:00:00.000Z  (18 min 5 s, en -> ru)

      SUMMARY
      Goal: agree on the terms of the seed extension.
      Agreed: burn stays near 140K a month until the round closes.
      Open: who leads the round and when the data room opens.

      TRANSCRIPT
      [00:00] Them: What is your monthly burn rate right now?
      [00:05] You: About 140K a month, mostly salaries.
      [00:11] Them: And how much runway does that give you?
      [00:16] You: Twenty-two months after the round closes."
    `);
    await expect(call("history_export", { id: "gone", format: "md" })).rejects.toThrow("meeting not found");
  });

  it("rate-limits the sixth problem report", async () => {
    const answers = [];
    for (let i = 0; i < 6; i++) answers.push(await call("support_send", { report: "x" }));
    expect(answers.map((a: any) => a.id)).toEqual(["tkt_1", "tkt_2", "tkt_3", "tkt_4", "tkt_5", ""]);
    expect(answers[5]).toEqual({ id: "", rateLimited: true });
  });

  it("keeps provider keys sorted and refuses a blank one", async () => {
    await expect(call("byok_set_key", { provider: "openai", key: "   " })).rejects.toThrow("the key is empty");
    await call("byok_set_key", { provider: "openai", key: " sk-abcd1234 " });
    await call("byok_set_key", { provider: "deepl", key: "dl-9999" });
    const list = (await call("byok_list")) as any[];
    expect(list.map((k) => [k.provider, k.hint])).toEqual([["deepl", "9999"], ["openai", "1234"]]);
  });

  it("downloads a model in twenty steps; a present one completes at once", async () => {
    await call("models_download", { id: "small-q5_1" });
    expect(events.filter(([n]) => n === "model_download").map(([, p]) => p.done)).toEqual([true]);
    events = [];
    await call("models_download", { id: "large-v3-turbo-q5_0" });
    await vi.advanceTimersByTimeAsync(3000);
    const steps = events.filter(([n]) => n === "model_download").map(([, p]) => p);
    expect(steps).toHaveLength(20);
    expect(steps.at(-1)).toEqual({ id: "large-v3-turbo-q5_0", receivedBytes: 574041195, totalBytes: 574041195, done: true });
    expect(((await call("stt_status")) as any).reason).toBe("auto_capable");
  });

  it("context files turn ready after six seconds", async () => {
    const seeded = (await call("files_list", { presetId: "p1" })) as any[];
    expect(seeded.map((f) => f.status)).toEqual(["ready", "processing", "failed"]);
    const up = (await call("files_upload", { presetId: "p1", path: "C:\\docs\\plan.DOCX" })) as any;
    expect(up).toMatchObject({ filename: "plan.DOCX", status: "processing", mime: expect.stringContaining("wordprocessingml") });
    await vi.advanceTimersByTimeAsync(6000);
    expect(((await call("files_list", { presetId: "p1" })) as any[]).map((f) => f.status)).toEqual(["ready", "ready", "failed", "ready"]);
  });

  it("regenerates longer from the gathered text", async () => {
    await call("request_suggestion", { hint: "pricing" });
    await vi.advanceTimersByTimeAsync(3000);
    const id = m.lastSuggestion!.id;
    const first = m.lastSuggestion!.target;
    expect(first).toContain("pricing");
    await call("regenerate", { id, mode: "longer" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(m.lastSuggestion!.target.startsWith(first)).toBe(true);
    expect(m.lastSuggestion!.target.length).toBeGreaterThan(first.length);
  });

  it("refuses unknown commands", async () => {
    await expect(call("set_overlay_opacityy")).rejects.toThrow("unknown command set_overlay_opacityy");
  });

  it("settings default to the page defaults and features persist", async () => {
    expect(await call("get_settings")).toMatchObject({ callDetection: "ask", overlay: { opacity: 85 } });
    expect(await call("set_feature", { name: "recording", on: false })).toMatchObject({ recording: false, transcript: true });
    expect(((await call("get_settings")) as any).features.recording).toBe(false);
    expect(await call("permissions_status")).toEqual({ microphone: "granted", systemAudio: "denied" });
  });
});
