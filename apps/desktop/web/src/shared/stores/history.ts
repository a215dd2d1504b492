// The history of past meetings as the pages hold it: the paged list, the
// open meeting and the search. Answers arrive in any order; the changes
// below drop those that no longer match what the user is looking at.
import { api } from "../bridge/api";
import type { MeetingBrief, MeetingRecord, SearchHit } from "../bridge/types";
import { createStore } from "../store";
import { onAccountChange } from "./accountChange";

export const HISTORY_PAGE = 50;
export const SEARCH_DELAY_MS = 250;

export interface HistoryState {
  list: MeetingBrief[];
  hasMore: boolean;
  listLoading: boolean;
  selectedId: string | null;
  record: MeetingRecord | null;
  recordLoading: boolean;
  query: string;
  hits: SearchHit[] | null;
  searching: boolean;
}

export const initialHistory: HistoryState = {
  list: [],
  hasMore: false,
  listLoading: false,
  selectedId: null,
  record: null,
  recordLoading: false,
  query: "",
  hits: null,
  searching: false,
};

export type HistoryChange =
  | { type: "listLoading" }
  | { type: "listLoaded"; items: MeetingBrief[]; append: boolean; newest?: boolean }
  | { type: "select"; id: string | null }
  | { type: "recordLoaded"; id: string; record: MeetingRecord | null }
  | { type: "query"; q: string }
  | { type: "searchLoaded"; q: string; hits: SearchHit[] }
  | { type: "deleted"; id: string }
  | { type: "cleared" }
  | { type: "summary"; id: string; text: string }
  | { type: "accepted"; suggestionId: number; flag: boolean }
  | { type: "failed" };

/** The summary's first line that is not blank, without its leading heading or list marks. */
export function summaryFirstLine(text: string): string {
  for (const line of text.split("\n")) {
    const cleaned = line.trim().replace(/^[#\-*\s]+/, "");
    if (line.trim() !== "") return cleaned;
  }
  return "";
}

function moveSelection(list: MeetingBrief[]): Pick<HistoryState, "selectedId" | "record" | "recordLoading"> {
  const next = list[0]?.id ?? null;
  return { selectedId: next, record: null, recordLoading: next !== null };
}

/** A record read while its meeting ran, or one the list now tells otherwise of, is read again. */
function outdated(record: MeetingRecord, brief: MeetingBrief | undefined): boolean {
  if (record.endedAt === null) return true;
  return !!brief && (brief.endedAt !== record.endedAt || brief.durationSec !== record.durationSec);
}

/** The meetings of `list` that come after the last of `page` (the list runs newest first). */
function olderThan(list: MeetingBrief[], page: MeetingBrief[]): MeetingBrief[] {
  const ids = new Set(page.map((m) => m.id));
  const last = page[page.length - 1].startedAt;
  return list.filter((m) => !ids.has(m.id) && m.startedAt <= last);
}

export function historyReduce(s: HistoryState, c: HistoryChange): HistoryState {
  switch (c.type) {
    case "listLoading":
      return { ...s, listLoading: true };
    case "listLoaded": {
      const full = c.items.length >= HISTORY_PAGE;
      // The first page again (a new meeting, a screen opened anew) renews the
      // newest meetings and keeps the older pages loaded after it.
      const older = !c.append && full ? olderThan(s.list, c.items) : [];
      const list = c.append ? [...s.list, ...c.items] : [...c.items, ...older];
      const hasMore = older.length > 0 ? s.hasMore : full;
      const base = { ...s, list, hasMore, listLoading: false };
      const selected = list.find((m) => m.id === s.selectedId);
      const next = list[0]?.id ?? null;
      if ((selected && !c.newest) || next === s.selectedId) {
        if (c.append || !s.record || !outdated(s.record, selected)) return base;
        return { ...base, record: null, recordLoading: true };
      }
      return { ...base, ...moveSelection(list) };
    }
    case "select":
      if (c.id === s.selectedId) return s;
      return { ...s, selectedId: c.id, record: null, recordLoading: c.id !== null };
    case "recordLoaded":
      if (c.id !== s.selectedId) return s;
      return { ...s, record: c.record, recordLoading: false };
    case "query": {
      const has = c.q.trim() !== "";
      return { ...s, query: c.q, searching: has, hits: has ? s.hits : null };
    }
    case "searchLoaded":
      if (c.q !== s.query) return s;
      return { ...s, hits: c.hits, searching: false };
    case "deleted": {
      const list = s.list.filter((m) => m.id !== c.id);
      const hits = s.hits && s.hits.filter((h) => h.meetingId !== c.id);
      const base = { ...s, list, hits };
      return s.selectedId === c.id ? { ...base, ...moveSelection(list) } : base;
    }
    case "cleared":
      return { ...initialHistory, query: s.query };
    case "summary": {
      const first = summaryFirstLine(c.text);
      const apply = <M extends MeetingBrief>(m: M): M =>
        m.id === c.id ? { ...m, summary: c.text, firstLine: first || m.firstLine } : m;
      return { ...s, list: s.list.map(apply), record: s.record && apply(s.record) };
    }
    case "accepted":
      if (!s.record) return s;
      return {
        ...s,
        record: {
          ...s.record,
          suggestions: s.record.suggestions.map((x) => (x.id === c.suggestionId ? { ...x, accepted: c.flag } : x)),
        },
      };
    case "failed":
      return { ...s, listLoading: false, recordLoading: false, searching: false };
  }
}

export const historyStore = createStore<HistoryState>(initialHistory);
const apply = (c: HistoryChange) => historyStore.set((s) => historyReduce(s, c));

// A reset starts a new generation: an answer asked for before it belongs to
// the previous account and is dropped.
let generation = 0;
const answerOf = (gen: number) => (c: HistoryChange) => {
  if (gen === generation) apply(c);
};

async function loadRecord(id: string): Promise<void> {
  const answer = answerOf(generation);
  try {
    answer({ type: "recordLoaded", id, record: (await api.historyGet(id)) ?? null });
  } catch {
    answer({ type: "failed" });
  }
}

function loadSelectedRecord(): Promise<void> {
  const { selectedId, record } = historyStore.get();
  return selectedId !== null && !record ? loadRecord(selectedId) : Promise.resolve();
}

let pendingSearch: ReturnType<typeof setTimeout> | undefined;

export const history = {
  /** With `newest`, the first page also opens the newest meeting (the screen entered anew). */
  async loadList(append = false, newest = false): Promise<void> {
    const gen = generation;
    const answer = answerOf(gen);
    apply({ type: "listLoading" });
    const cursor = append ? historyStore.get().list.at(-1)?.startedAt : undefined;
    try {
      answer({ type: "listLoaded", items: await api.historyList(cursor, HISTORY_PAGE), append, newest });
    } catch {
      answer({ type: "failed" });
      return;
    }
    if (gen === generation) await loadSelectedRecord();
  },
  loadRecord,
  async select(id: string | null): Promise<void> {
    apply({ type: "select", id });
    if (id !== null) await loadRecord(id);
  },
  search(q: string): void {
    apply({ type: "query", q });
    clearTimeout(pendingSearch);
    pendingSearch = undefined;
    if (q.trim() === "") return;
    pendingSearch = setTimeout(() => {
      pendingSearch = undefined;
      const answer = answerOf(generation);
      api.historySearch(q).then(
        (hits) => answer({ type: "searchLoaded", q, hits }),
        () => answer({ type: "failed" }),
      );
    }, SEARCH_DELAY_MS);
  },
  async delete(id: string): Promise<void> {
    await api.historyDelete(id);
    apply({ type: "deleted", id });
    await loadSelectedRecord();
  },
  async clear(): Promise<void> {
    await api.historyClear();
    apply({ type: "cleared" });
  },
  async setAccepted(suggestionId: number, flag: boolean): Promise<void> {
    apply({ type: "accepted", suggestionId, flag });
    try {
      await api.historySetAccepted(suggestionId, flag);
    } catch (err) {
      apply({ type: "accepted", suggestionId, flag: !flag });
      throw err;
    }
  },
  async export(id: string, format: "md" | "txt", translation: boolean): Promise<string> {
    return (await api.historyExport(id, format, translation)) ?? "";
  },
  summary(id: string, text: string): void {
    apply({ type: "summary", id, text });
  },
};

/** Back to the start: nothing loaded, nothing asked for still counts. */
export function resetHistory(): void {
  clearTimeout(pendingSearch);
  pendingSearch = undefined;
  generation++;
  historyStore.set(initialHistory);
}

/**
 * Empties the history when the user signs out or another account signs in,
 * so no screen shows the previous account's meetings; returns the function
 * that stops following. Signing in after a sign-out finds it empty already.
 */
export function followAccountHistory(): () => void {
  return onAccountChange((_email, previous) => {
    if (typeof previous === "string") resetHistory();
  });
}
