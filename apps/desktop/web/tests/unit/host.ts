import type { FakeHost } from "./fakeHost";

export const host = (globalThis as unknown as { __lorvaHost: FakeHost }).__lorvaHost;

/** Lets pending promise callbacks run. */
export const flush = () => new Promise((r) => setTimeout(r, 0));
