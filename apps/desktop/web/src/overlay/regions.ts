// The overlay takes the mouse only over its clickable parts: the page
// measures every element marked `data-hit` and tells the shell when the set
// of rectangles changes.
import type { Rect } from "../shared/bridge/types";

export const REGIONS_EVERY_MS = 250;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Whole-pixel rectangles of the boxes, leaving out those narrower or lower than 1 px. */
export function toRegions(boxes: Iterable<Box>): Rect[] {
  const out: Rect[] = [];
  for (const b of boxes) {
    if (b.width < 1 || b.height < 1) continue;
    out.push({ x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) });
  }
  return out;
}

export function sameRegions(a: readonly Rect[], b: readonly Rect[]): boolean {
  return a.length === b.length && a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.w === b[i].w && r.h === b[i].h);
}

export function measureRegions(doc: Document): Rect[] {
  return toRegions([...doc.querySelectorAll("[data-hit]")].map((el) => el.getBoundingClientRect()));
}

/**
 * Measures now, every 250 ms and on every window resize, and sends a list
 * only when it differs from the last one sent (at first: from none).
 */
export function reportRegions(send: (rects: Rect[]) => void, measure: () => Rect[] = () => measureRegions(document)): () => void {
  let last: Rect[] = [];
  const check = () => {
    const next = measure();
    if (sameRegions(next, last)) return;
    last = next;
    send(next);
  };
  check();
  const timer = setInterval(check, REGIONS_EVERY_MS);
  globalThis.addEventListener?.("resize", check);
  return () => {
    clearInterval(timer);
    globalThis.removeEventListener?.("resize", check);
  };
}
