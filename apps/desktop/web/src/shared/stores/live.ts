import { api, type StartParams } from "../bridge/api";
import type { MeetingRecord } from "../bridge/types";
import { listen } from "../bridge/ipc";
import { withChunk } from "../model/suggestion";
import { createStore, isObject } from "../store";
import { QUIET_CODES, RUNNING_STATES } from "./errors";
import { settingsStore, updateSettings } from "./settings";

export const MAX_UTTERANCES = 500;
export const MAX_SUGGESTIONS = 100;

export interface LiveUtterance {
  id: string;
  channel: string;
  original: string;
  lang: string;
  final: boolean;
  at: number;
  translation?: string;
  translationFinal?: boolean;
}
export interface LiveSuggestion {
  id: string;
  utteranceId?: string;
  target: string;
  native: string;
  done: boolean;
  manual?: boolean;
  at: number;
  /** Read back from the history after a reload: the service's id is not kept, so it cannot be reworded. */
  stored?: boolean;
}
export interface SessionParams {
  presetId?: string | null;
  presetName?: string | null;
  sourceLang?: string | null;
  targetLang: string;
}
export interface LiveSession extends SessionParams {
  id: string;
  startedAt: number;
  utterances: LiveUtterance[];
  suggestions: LiveSuggestion[];
}
export interface LastError {
  code: string;
  message: string;
  retryable: boolean;
  seq: number;
}
export interface LiveState {
  engine: string;
  current: LiveSession | null;
  latency: Record<string, number> | null;
  levels: { speaker: number; mic: number };
  quota: { minutesLeft: number; warn: boolean; over?: boolean } | null;
  lastError: LastError | null;
  lastStart: SessionParams | null;
}

const initial: LiveState = {
  engine: "idle",
  current: null,
  latency: null,
  levels: { speaker: 0, mic: 0 },
  quota: null,
  lastError: null,
  lastStart: null,
};
export const liveStore = createStore<LiveState>(initial);

let now = () => Date.now();
/** Tests pin the clock. */
export function setLiveClock(clock: () => number): void {
  now = clock;
}

export function beginLocalSession(params: SessionParams): void {
  const t = now();
  liveStore.set((s) => ({
    ...s,
    latency: null,
    lastStart: params,
    current: { id: `sess-${t}`, startedAt: t, utterances: [], suggestions: [], ...params },
  }));
}

export function endLocalSession(): void {
  liveStore.set((s) => (s.current ? { ...s, current: null, levels: { speaker: 0, mic: 0 } } : s));
}

export function clearError(): void {
  liveStore.set((s) => (s.lastError ? { ...s, lastError: null } : s));
}

function settingsLanguages(): SessionParams {
  const { source, target } = settingsStore.get().languages;
  return { targetLang: target, sourceLang: source };
}

/** Clears the last error when it came no later than the error counted `seq`. */
function clearErrorsUpTo(seq: number): void {
  liveStore.set((s) => (s.lastError && s.lastError.seq <= seq ? { ...s, lastError: null } : s));
}

// The local record is begun first so the screens react at once; a refused
// start must not leave it behind. The last error stays until a start
// succeeds, and one raised while the start was under way stays after it.
export async function startLiveSession(params: SessionParams): Promise<void> {
  const before = errorSeq;
  beginLocalSession(params);
  const start: StartParams = { targetLang: params.targetLang, sourceLang: params.sourceLang, presetId: params.presetId };
  try {
    await api.startSession(start);
  } catch (err) {
    endLocalSession();
    throw err;
  }
  clearErrorsUpTo(before);
}

export function restartSession(): Promise<void> {
  return startLiveSession(liveStore.get().lastStart ?? settingsLanguages());
}

export async function changeLanguages(target: string, source: string): Promise<void> {
  await api.setSessionLanguages(target, source);
  await updateSettings((s) => ({ ...s, languages: { ...s.languages, target, source } }));
  liveStore.set((s) => (s.current ? { ...s, current: { ...s.current, targetLang: target, sourceLang: source } } : s));
}

type Payload = Record<string, any>;

function withCurrent(s: LiveState, fn: (c: LiveSession) => LiveSession): LiveState {
  return s.current ? { ...s, current: fn(s.current) } : s;
}

let errorSeq = 0;
let stateSeq = 0;

const sameLine = (a: LiveUtterance, b: LiveUtterance) => a.final && a.channel === b.channel && a.original === b.original;

/** The stored meeting so far, ahead of what arrived since; a final line or finished answer stored meanwhile counts once. */
function withStoredMeeting(c: LiveSession, record: MeetingRecord): LiveSession {
  const startedAt = Date.parse(record.startedAt);
  const start = Number.isNaN(startedAt) ? c.startedAt : startedAt;
  const lines: LiveUtterance[] = record.utterances.map((u) => ({
    id: `stored-${u.id}`,
    channel: u.channel,
    original: u.original,
    lang: "",
    final: true,
    at: start + u.tStartMs,
    ...(u.translation ? { translation: u.translation, translationFinal: true } : {}),
  }));
  const answers: LiveSuggestion[] = record.suggestions.map((x) => ({
    id: `stored-${x.id}`,
    target: x.textTarget,
    native: x.textNative,
    done: true,
    at: start,
    stored: true,
  }));
  const since = c.utterances.filter((u) => !lines.some((l) => sameLine(u, l)));
  const answered = c.suggestions.filter((x) => !(x.done && answers.some((a) => a.target === x.target && a.native === x.native)));
  return {
    ...c,
    startedAt: start,
    utterances: [...lines, ...since].slice(-MAX_UTTERANCES),
    suggestions: [...answers, ...answered].slice(-MAX_SUGGESTIONS),
  };
}

// A page that joins a session under way (a reload) knows nothing of it; the
// history keeps the running meeting as its newest row, not yet ended, with
// its start and what was said so far. Without recording there is no row, and
// the newest one is an older meeting.
async function joinRunningMeeting(sessionId: string): Promise<void> {
  if (!settingsStore.get().features.recording) return;
  const [newest] = await api.historyList(undefined, 1);
  if (!newest || newest.endedAt !== null) return;
  const record = await api.historyGet(newest.id);
  if (!record) return;
  liveStore.set((s) => (s.current?.id === sessionId ? { ...s, current: withStoredMeeting(s.current, record) } : s));
}

// One step of the live store per event; exported for the tests' tables.
export function applyLiveEvent(name: string, p: Payload): void {
  switch (name) {
    case "state": {
      stateSeq += 1;
      const state = String(p.state ?? "");
      // a session started elsewhere (the tray, a shortcut) ends the last error
      // too; one found past its start was begun before this page was loaded
      if (RUNNING_STATES.has(state) && !liveStore.get().current) {
        beginLocalSession(settingsLanguages());
        clearError();
        if (state !== "connecting") void joinRunningMeeting(liveStore.get().current!.id).catch(() => {});
      }
      liveStore.set((s) => ({ ...s, engine: state }));
      if (state === "stopped" || state.startsWith("error:")) endLocalSession();
      return;
    }
    case "transcript":
      liveStore.set((s) =>
        withCurrent(s, (c) => {
          const id = String(p.utteranceId);
          if (p.isFinal && !p.text) return { ...c, utterances: c.utterances.filter((u) => u.id !== id) };
          const known = c.utterances.some((u) => u.id === id);
          const utterances = known
            ? c.utterances.map((u) => (u.id === id ? { ...u, original: p.text, final: !!p.isFinal, lang: p.lang } : u))
            : [...c.utterances, { id, channel: p.channel, original: p.text, lang: p.lang, final: !!p.isFinal, at: now() }];
          return { ...c, utterances: utterances.slice(-MAX_UTTERANCES) };
        }),
      );
      return;
    case "translation":
      liveStore.set((s) =>
        withCurrent(s, (c) => {
          const id = String(p.utteranceId);
          if (!c.utterances.some((u) => u.id === id)) return c;
          return {
            ...c,
            utterances: c.utterances.map((u) =>
              u.id === id ? { ...u, translation: p.text, translationFinal: !!p.isFinal } : u,
            ),
          };
        }),
      );
      return;
    case "suggestion":
      liveStore.set((s) =>
        withCurrent(s, (c) => {
          const id = String(p.id);
          const target = p.chunkTarget ?? "";
          const native = p.chunkNative ?? "";
          const known = c.suggestions.some((x) => x.id === id);
          const suggestions = known
            ? c.suggestions.map((x) => (x.id === id ? withChunk(x, target, native, !!p.done) : x))
            : [
                ...c.suggestions,
                { id, utteranceId: p.utteranceId, target, native, done: !!p.done, manual: p.manual, at: now() },
              ];
          return { ...c, suggestions: suggestions.slice(-MAX_SUGGESTIONS) };
        }),
      );
      return;
    case "latency":
      liveStore.set((s) => ({ ...s, latency: p }));
      return;
    case "levels":
      liveStore.set((s) => ({ ...s, levels: { speaker: Number(p.speaker) || 0, mic: Number(p.mic) || 0 } }));
      return;
    case "quota":
      liveStore.set((s) => ({ ...s, quota: p as LiveState["quota"] }));
      return;
    case "error": {
      const seq = ++errorSeq;
      const code = String(p.code ?? "");
      if (QUIET_CODES.has(code)) return;
      liveStore.set((s) => ({
        ...s,
        lastError: { code, message: String(p.message ?? ""), retryable: !!p.retryable, seq },
      }));
      return;
    }
  }
}

export const LIVE_EVENTS = ["state", "transcript", "translation", "suggestion", "latency", "levels", "quota", "error"];

let liveActive = false;

/**
 * Takes the engine's state from the host once, for a page loaded while a
 * session runs (a reload of the window). A state event that arrives while the
 * question is out is newer than the answer and wins.
 */
export async function syncEngineState(): Promise<void> {
  const asked = stateSeq;
  const state = await api.engineState();
  if (typeof state !== "string" || state === "" || asked !== stateSeq) return;
  applyLiveEvent("state", { state });
}

export function subscribeLive(): () => void {
  if (liveActive) return () => {};
  liveActive = true;
  const stops = LIVE_EVENTS.map((name) => listen(name, (p) => applyLiveEvent(name, isObject(p) ? p : {})));
  return () => {
    stops.forEach((s) => s());
    liveActive = false;
  };
}

/** Resets the store (tests). */
export function resetLive(): void {
  liveStore.set(initial);
  errorSeq = 0;
  stateSeq = 0;
}

