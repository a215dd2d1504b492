import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MeetingBrief, MeetingRecord } from "../../src/shared/bridge/types";
import { accountStore } from "../../src/shared/stores/account";
import {
  followAccountHistory,
  history,
  historyReduce,
  historyStore,
  initialHistory,
  resetHistory,
  summaryFirstLine,
  type HistoryChange,
  type HistoryState,
} from "../../src/shared/stores/history";
import { flush, host } from "./host";

const brief = (id: string, extra: Partial<MeetingBrief> = {}): MeetingBrief => ({
  id,
  startedAt: `2026-03-0${id.slice(1)}T10:00:00Z`,
  endedAt: `2026-03-0${id.slice(1)}T10:01:00Z`,
  durationSec: 60,
  langs: { source: "", target: "ru" },
  presetName: "",
  summary: "",
  firstLine: "old",
  ...extra,
});
const record = (id: string): MeetingRecord => ({
  ...brief(id),
  utterances: [],
  suggestions: [
    { id: 1, utteranceId: null, textTarget: "a", textNative: "", accepted: false },
    { id: 2, utteranceId: 7, textTarget: "b", textNative: "", accepted: true },
  ],
});
const hit = (meetingId: string) => ({ meetingId, startedAt: "", utteranceId: 1, channel: "mic", tStartMs: 0, original: "x", translation: "" });
/** `n` meetings, newest first, one a minute from minute `from` on: "d<minute>". */
const dated = (n: number, from: number) =>
  Array.from({ length: n }, (_, i) => {
    const minute = from + n - 1 - i;
    return brief(`d${minute}`, { startedAt: new Date(Date.UTC(2026, 2, 1, 0, minute)).toISOString() });
  });
const page = (n: number, from = 1) => Array.from({ length: n }, (_, i) => brief(`m${from + i}`));
const run = (changes: HistoryChange[], from: HistoryState = initialHistory) => changes.reduce(historyReduce, from);

describe("history changes", () => {
  it.each<[string, HistoryChange[], (s: HistoryState) => unknown, unknown]>([
    ["a first page of 50 has more; the selection goes to the first meeting",
      [{ type: "listLoading" }, { type: "listLoaded", items: page(50), append: false }],
      (s) => [s.list.length, s.hasMore, s.listLoading, s.selectedId, s.recordLoading], [50, true, false, "m1", true]],
    ["an empty next page keeps the list and ends paging",
      [{ type: "listLoaded", items: page(50), append: false }, { type: "listLoaded", items: [], append: true }],
      (s) => [s.list.length, s.hasMore], [50, false]],
    ["a selection in the new list stays with its record",
      [{ type: "listLoaded", items: page(3), append: false }, { type: "select", id: "m2" }, { type: "recordLoaded", id: "m2", record: record("m2") },
        { type: "listLoaded", items: page(3), append: false }],
      (s) => [s.selectedId, s.record?.id, s.recordLoading], ["m2", "m2", false]],
    ["a record read while its meeting ran is read again with the next list",
      [{ type: "listLoaded", items: page(2), append: false }, { type: "recordLoaded", id: "m1", record: { ...record("m1"), endedAt: null, durationSec: 0 } },
        { type: "listLoaded", items: [brief("m1", { endedAt: "2026-03-01T10:02:09Z", durationSec: 129 }), brief("m2")], append: false }],
      (s) => [s.selectedId, s.record, s.recordLoading], ["m1", null, true]],
    ["an ended record the list tells otherwise of is read again",
      [{ type: "listLoaded", items: page(2), append: false }, { type: "recordLoaded", id: "m1", record: record("m1") },
        { type: "listLoaded", items: [brief("m1", { durationSec: 61 }), brief("m2")], append: false }],
      (s) => [s.selectedId, s.record, s.recordLoading], ["m1", null, true]],
    ["the list asked for the newest moves the selection to the first meeting",
      [{ type: "listLoaded", items: page(2, 2), append: false }, { type: "recordLoaded", id: "m2", record: record("m2") },
        { type: "listLoaded", items: page(3), append: false, newest: true }],
      (s) => [s.selectedId, s.record, s.recordLoading], ["m1", null, true]],
    ["without it a newer meeting leaves the selection where it is",
      [{ type: "listLoaded", items: page(2, 2), append: false }, { type: "recordLoaded", id: "m2", record: record("m2") },
        { type: "listLoaded", items: page(3), append: false }],
      (s) => [s.selectedId, s.record?.id, s.recordLoading], ["m2", "m2", false]],
    ["a selection outside the list gives way to the first meeting",
      [{ type: "select", id: "m9" }, { type: "listLoaded", items: page(2), append: false }],
      (s) => [s.selectedId, s.record, s.recordLoading], ["m1", null, true]],
    ["the first page again keeps the older pages and the selection in them; a new meeting goes on top",
      [{ type: "listLoaded", items: dated(50, 100), append: false }, { type: "listLoaded", items: dated(50, 50), append: true },
        { type: "listLoaded", items: dated(20, 0), append: true }, { type: "select", id: "d110" },
        { type: "listLoaded", items: [...dated(1, 150), ...dated(49, 101)], append: false }],
      (s) => [s.list.length, s.list[0].id, s.list.at(-1)?.id, new Set(s.list.map((m) => m.id)).size, s.hasMore, s.selectedId],
      [121, "d150", "d0", 121, false, "d110"]],
    ["the first page again, short, is the whole list",
      [{ type: "listLoaded", items: dated(50, 100), append: false }, { type: "listLoaded", items: dated(10, 90), append: true },
        { type: "listLoaded", items: dated(3, 97), append: false }],
      (s) => [s.list.map((m) => m.id), s.hasMore], [["d99", "d98", "d97"], false]],
    ["the first page again, before the next page was asked for, may have more",
      [{ type: "listLoaded", items: dated(50, 100), append: false }, { type: "listLoaded", items: dated(50, 101), append: false }],
      (s) => [s.list.length, s.list.at(-1)?.id, s.hasMore], [51, "d100", true]],
    ["an empty list leaves nothing selected",
      [{ type: "select", id: "m9" }, { type: "listLoaded", items: [], append: false }],
      (s) => [s.selectedId, s.recordLoading], [null, false]],
    ["selecting the same meeting changes nothing",
      [{ type: "select", id: "m1" }, { type: "recordLoaded", id: "m1", record: record("m1") }, { type: "select", id: "m1" }],
      (s) => s.record?.id, "m1"],
    ["a record for another meeting is dropped",
      [{ type: "select", id: "m1" }, { type: "select", id: "m2" }, { type: "recordLoaded", id: "m1", record: record("m1") }],
      (s) => [s.record, s.recordLoading], [null, true]],
    ["a blank query clears the hits at once",
      [{ type: "query", q: "bu" }, { type: "searchLoaded", q: "bu", hits: [hit("m1")] }, { type: "query", q: "  " }],
      (s) => [s.hits, s.searching], [null, false]],
    ["hits stay until new ones arrive; an older query's are dropped",
      [{ type: "query", q: "bu" }, { type: "searchLoaded", q: "bu", hits: [hit("m1")] }, { type: "query", q: "burn" }, { type: "searchLoaded", q: "bu", hits: [] }],
      (s) => [s.hits?.length, s.searching], [1, true]],
    ["deleting the selected meeting opens the first remaining one and drops its hits",
      [{ type: "listLoaded", items: page(3), append: false }, { type: "query", q: "x" }, { type: "searchLoaded", q: "x", hits: [hit("m1"), hit("m2")] },
        { type: "recordLoaded", id: "m1", record: record("m1") }, { type: "deleted", id: "m1" }],
      (s) => [s.list.map((m) => m.id), s.hits?.map((h) => h.meetingId), s.selectedId, s.record, s.recordLoading], [["m2", "m3"], ["m2"], "m2", null, true]],
    ["clearing keeps only the query",
      [{ type: "listLoaded", items: page(3), append: false }, { type: "query", q: "x" }, { type: "cleared" }],
      (s) => s, { ...initialHistory, query: "x" }],
    ["a summary sets the text and its first line in the list and the record",
      [{ type: "listLoaded", items: page(2), append: false }, { type: "recordLoaded", id: "m1", record: record("m1") },
        { type: "summary", id: "m1", text: "\n  \n## Next steps\n- one" }],
      (s) => [s.list[0].summary, s.list[0].firstLine, s.record?.firstLine, s.list[1].firstLine], ["\n  \n## Next steps\n- one", "Next steps", "Next steps", "old"]],
    ["a summary without a usable first line keeps the old one",
      [{ type: "listLoaded", items: page(1), append: false }, { type: "summary", id: "m1", text: "  \n---\n" }],
      (s) => [s.list[0].summary, s.list[0].firstLine], ["  \n---\n", "old"]],
    ["accepted marks the answer in the open record",
      [{ type: "select", id: "m1" }, { type: "recordLoaded", id: "m1", record: record("m1") }, { type: "accepted", suggestionId: 1, flag: true }],
      (s) => s.record?.suggestions.map((x) => x.accepted), [true, true]],
    ["failed ends every loading state",
      [{ type: "listLoading" }, { type: "select", id: "m1" }, { type: "query", q: "x" }, { type: "failed" }],
      (s) => [s.listLoading, s.recordLoading, s.searching], [false, false, false]],
  ])("%s", (_n, changes, pick, want) => {
    expect(pick(run(changes))).toEqual(want);
  });

  it.each([
    ["# Title\nbody", "Title"],
    ["\r\n - * item", "item"],
    ["#### deep", "deep"],
    ["", ""],
  ])("first line of %j", (text, want) => {
    expect(summaryFirstLine(text)).toBe(want);
  });
});

describe("history operations", () => {
  beforeEach(() => {
    host.reset();
    resetHistory();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("loads a page, then the selected meeting's record; appends from the last start", async () => {
    host.replies.set("history_list", (a: { cursor?: string }) => (a.cursor ? [brief("m3")] : page(2)));
    host.replies.set("history_get", (a: { id: string }) => record(a.id));
    await history.loadList();
    await history.loadList(true);
    expect(host.calls.map((c) => [c.cmd, JSON.parse(c.args)])).toEqual([
      ["history_list", { limit: 50 }],
      ["history_get", { id: "m1" }],
      ["history_list", { limit: 50, cursor: "2026-03-02T10:00:00Z" }],
    ]);
    expect([historyStore.get().list.map((m) => m.id), historyStore.get().record?.id]).toEqual([["m1", "m2", "m3"], "m1"]);
  });

  it("searches 250 ms after the last change, never for a cleared field", async () => {
    vi.useFakeTimers();
    host.replies.set("history_search", [hit("m1")]);
    history.search("bu");
    vi.advanceTimersByTime(200);
    history.search("burn ");
    vi.advanceTimersByTime(249);
    expect(host.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(historyStore.get().hits).toHaveLength(1));
    expect(host.calls.map((c) => c.args)).toEqual(['{"q":"burn"}']);

    history.search("x");
    history.search("");
    vi.advanceTimersByTime(1000);
    expect([host.calls.length, historyStore.get().hits, historyStore.get().searching]).toEqual([1, null, false]);
  });

  it("takes back a refused accepted mark and passes the failure on", async () => {
    historyStore.set({ ...initialHistory, selectedId: "m1", record: record("m1") });
    host.replies.set("history_set_accepted", () => Promise.reject("database is locked"));
    await expect(history.setAccepted(1, true)).rejects.toThrow("database is locked");
    expect(historyStore.get().record?.suggestions[0].accepted).toBe(false);
    expect(host.calls.map((c) => c.args)).toEqual(['{"id":1,"accepted":true}']);
  });

  it("a failed list request ends loading and keeps the list", async () => {
    historyStore.set({ ...initialHistory, list: page(2) });
    host.replies.set("history_list", () => Promise.reject("boom"));
    await history.loadList();
    await flush();
    expect([historyStore.get().list.length, historyStore.get().listLoading]).toEqual([2, false]);
  });
});

describe("history follows the account", () => {
  const signIn = (email: string | null) =>
    accountStore.set({ me: email ? { email, plan: "free", minutesUsed: 0, minutesLimit: 40, periodEnd: "" } : null, loaded: true, offline: false });
  let stop = () => {};
  beforeEach(() => {
    host.reset();
    resetHistory();
    accountStore.set({ me: null, loaded: false, offline: false });
    stop();
    stop = followAccountHistory();
  });

  it.each([
    ["at sign-out", null],
    ["when another account signs in", "bob@x.io"],
  ])("is emptied %s, and answers asked for before are dropped", async (_n, next) => {
    host.replies.set("history_get", (a: { id: string }) => record(a.id));
    host.replies.set("history_list", page(2));
    signIn("ada@x.io");
    await history.loadList();
    expect(historyStore.get().list).toHaveLength(2);
    // ada's next page is still on its way when the account changes
    const answers: ((v: unknown) => void)[] = [];
    host.replies.set("history_list", () => new Promise((r) => answers.push(r)));
    const loading = history.loadList();
    await flush();
    signIn(next);
    expect(historyStore.get()).toEqual(initialHistory);
    answers[0](page(3));
    await loading;
    expect(historyStore.get()).toEqual(initialHistory);
  });

  it("keeps what it holds when the first account becomes known", async () => {
    host.replies.set("history_list", page(2));
    host.replies.set("history_get", (a: { id: string }) => record(a.id));
    await history.loadList();
    signIn("ada@x.io");
    signIn("ada@x.io");
    expect(historyStore.get().list).toHaveLength(2);
  });
});
