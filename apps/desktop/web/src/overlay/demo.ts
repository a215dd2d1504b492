// The demonstration loop: the scripted conversation played to this window
// over and over.
import { buildFeed, playFeed, type FeedEvent } from "../shared/mock/feed";

export const DEMO_START_MS = 800;
export const DEMO_PAUSE_MS = 3500;

export function demoRound(clean: boolean): { feed: FeedEvent[]; restartAfter: number } {
  const feed = buildFeed(DEMO_START_MS, !clean);
  return { feed, restartAfter: (feed.at(-1)?.at ?? 0) + DEMO_PAUSE_MS };
}

/** Runs rounds until stopped: `reset` before each, every event to `emit` at its time. */
export function runDemo(
  clean: boolean,
  reset: () => void,
  emit: (name: string, payload: Record<string, unknown>) => void,
): () => void {
  let cancel = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const round = () => {
    reset();
    const { feed, restartAfter } = demoRound(clean);
    cancel = playFeed(feed, emit);
    timer = setTimeout(round, restartAfter);
  };
  round();
  return () => {
    cancel();
    clearTimeout(timer);
  };
}
