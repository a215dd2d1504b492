// The overlay's state, one step per live event or page action.
import { withChunk } from "../shared/model/suggestion";
import { isSessionActive } from "../shared/stores/errors";
import type { LiveSuggestion, LiveUtterance } from "../shared/stores/live";

export const KEPT_LINES = 50;

/** A transcript line as the overlay keeps it: the live record's fields and the speaker's label. */
export type OverlayLine = Omit<LiveUtterance, "at"> & { speaker: string };
export type OverlaySuggestion = Omit<LiveSuggestion, "at">;

export type Strip =
  | { kind: "reconnecting" }
  | { kind: "quota_low"; minutesLeft: number }
  | { kind: "quota_over"; minutesLeft: 0 }
  | { kind: "error"; message: string; code: string };

export interface OverlayState {
  utterances: OverlayLine[];
  suggestion: OverlaySuggestion | null;
  pinned: OverlaySuggestion | null;
  engine: string;
  strip: Strip | null;
}

export const initialOverlay: OverlayState = { utterances: [], suggestion: null, pinned: null, engine: "idle", strip: null };

type Payload = Record<string, any>;

export type OverlayAction =
  | { type: "event"; name: string; payload: Payload }
  | { type: "clearStrip" }
  | { type: "pin" }
  | { type: "unpin" }
  | { type: "reset" };

const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

function onEvent(s: OverlayState, name: string, p: Payload): OverlayState {
  switch (name) {
    case "transcript": {
      const id = text(p.utteranceId);
      if (p.isFinal && !p.text) return { ...s, utterances: s.utterances.filter((u) => u.id !== id) };
      const fields = { original: text(p.text), lang: text(p.lang), final: !!p.isFinal, speaker: text(p.speaker) };
      const known = s.utterances.some((u) => u.id === id);
      const utterances = known
        ? s.utterances.map((u) => (u.id === id ? { ...u, channel: text(p.channel) || u.channel, ...fields } : u))
        : [...s.utterances, { id, channel: text(p.channel), ...fields }];
      return { ...s, utterances: utterances.slice(-KEPT_LINES) };
    }
    case "translation": {
      const id = text(p.utteranceId);
      if (!s.utterances.some((u) => u.id === id)) return s;
      return {
        ...s,
        utterances: s.utterances.map((u) => (u.id === id ? { ...u, translation: text(p.text), translationFinal: !!p.isFinal } : u)),
      };
    }
    case "suggestion": {
      const id = text(p.id);
      const cur = s.suggestion;
      if (cur && cur.id === id) {
        return {
          ...s,
          suggestion: {
            ...withChunk(cur, text(p.chunkTarget), text(p.chunkNative), !!p.done),
            manual: cur.manual ?? (p.manual === undefined ? undefined : !!p.manual),
          },
        };
      }
      return {
        ...s,
        suggestion: {
          id,
          utteranceId: p.utteranceId === undefined || p.utteranceId === null ? undefined : text(p.utteranceId),
          target: text(p.chunkTarget),
          native: text(p.chunkNative),
          done: !!p.done,
          manual: p.manual === undefined ? undefined : !!p.manual,
        },
      };
    }
    case "state": {
      const engine = text(p.state);
      if (engine === "reconnecting") return { ...s, engine, strip: { kind: "reconnecting" } };
      // a new session starts with empty panels, not with the last meeting's lines and answers
      const fresh = engine === "connecting" && !isSessionActive(s.engine) ? { utterances: [], suggestion: null, pinned: null } : {};
      return { ...s, ...fresh, engine, strip: s.strip?.kind === "reconnecting" ? null : s.strip };
    }
    case "quota":
      if (p.over) return { ...s, strip: { kind: "quota_over", minutesLeft: 0 } };
      if (p.warn) return { ...s, strip: { kind: "quota_low", minutesLeft: Number(p.minutesLeft) || 0 } };
      return s.strip?.kind === "quota_low" ? { ...s, strip: null } : s;
    case "error": {
      const code = text(p.code);
      if (code === "quota_exceeded") return { ...s, strip: { kind: "quota_over", minutesLeft: 0 } };
      return { ...s, strip: { kind: "error", message: text(p.message), code } };
    }
    default:
      return s;
  }
}

export function overlayReduce(s: OverlayState, a: OverlayAction): OverlayState {
  switch (a.type) {
    case "event":
      return onEvent(s, a.name, a.payload);
    case "clearStrip":
      return s.strip ? { ...s, strip: null } : s;
    case "pin":
      return s.suggestion ? { ...s, pinned: { ...s.suggestion } } : s;
    case "unpin":
      return s.pinned ? { ...s, pinned: null } : s;
    case "reset":
      return initialOverlay;
  }
}

/** The overlay's live events. */
export const OVERLAY_EVENTS = ["transcript", "translation", "suggestion", "state", "quota", "error"] as const;
