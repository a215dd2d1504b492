// How an answer's text grows chunk by chunk, shared by the main window's live
// store and the overlay.
export interface SuggestionText {
  target: string;
  native: string;
  done: boolean;
}

/**
 * The answer after one more chunk under its id. A reworded answer streams
 * again under the id of a finished one: it replaces the old text instead of
 * running on after it.
 */
export function withChunk<S extends SuggestionText>(s: S, target: string, native: string, done: boolean): S {
  return s.done ? { ...s, target, native, done } : { ...s, target: s.target + target, native: s.native + native, done };
}
