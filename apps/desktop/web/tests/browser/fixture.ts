// What every browser test file shares: the one browser of the run, fresh
// contexts kept to loopback, and a fake application shell.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import { connect } from "./chromium";

export const base = inject("baseUrl");
export const HARNESS = `${base}/tests/browser/harness.html`;
export const ARTIFACTS = new URL("../../test-artifacts/", import.meta.url).pathname;

let browser: Browser;
beforeAll(async () => {
  browser = await connect(inject("browserWs"));
});
afterAll(async () => {
  await browser?.close();
});

export async function withContext<T>(fn: (ctx: BrowserContext) => Promise<T>, locale = "en-US"): Promise<T> {
  const ctx = await browser.newContext({ locale });
  // loopback only: the remote font import is refused, the local fonts serve
  await ctx.route((url) => url.hostname !== "127.0.0.1", (route) => route.abort());
  try {
    return await fn(ctx);
  } finally {
    await ctx.close();
  }
}

/**
 * A new page whose clock stands at `time` from its first script on and moves
 * only when the test runs it. The clock is installed and paused on the
 * context before the page exists, so the pause is replayed into each document
 * as a plain setting: pausing a page's running clock at the time it was
 * installed with fails once a millisecond has passed in between.
 */
export async function newFrozenPage(ctx: BrowserContext, time = 0): Promise<Page> {
  await ctx.clock.install({ time });
  await ctx.clock.pauseAt(time);
  return ctx.newPage();
}

/** Opens a page and waits until it has drawn something (or, for the harness, exposed its layer). */
export async function open(ctx: BrowserContext, url = HARNESS): Promise<Page> {
  const page = await ctx.newPage();
  await page.goto(url);
  await page.waitForFunction(() => "lorva" in window || document.querySelector("#root > *"));
  return page;
}

export interface FakeShellOptions {
  label: string;
  /** Answers by command; a command without one is unknown to the shell. */
  replies: Record<string, unknown>;
  /** Values stored in the page's local storage before it loads. */
  storage?: Record<string, unknown>;
}

/**
 * Injects a fake shell into the top frame only, as the real one is: it
 * answers from `window.__shell.replies` (changeable by the test), records
 * every call in `__shell.calls` and every resize drag in `__shell.resizes`,
 * and fires events (`__shell.fire`) and window notices (`__shell.notice`).
 */
export async function installFakeShell(ctx: BrowserContext, options: FakeShellOptions): Promise<void> {
  await ctx.addInitScript((o: FakeShellOptions) => {
    for (const [k, v] of Object.entries(o.storage ?? {})) localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
    if (window.top !== window) return;
    const listeners = new Map<number, { event: string; handler: (json: string) => void }>();
    const notices = { moved: new Set<() => void>(), resized: new Set<() => void>() };
    let nextId = 1;
    const shell = {
      replies: o.replies,
      calls: [] as { cmd: string; args: unknown }[],
      resizes: [] as string[],
      fire(event: string, payload: unknown) {
        for (const l of [...listeners.values()]) if (l.event === event) l.handler(JSON.stringify(payload));
      },
      notice(kind: "moved" | "resized") {
        notices[kind].forEach((h) => h());
      },
      listening: (event: string) => [...listeners.values()].some((l) => l.event === event),
      sent: (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    };
    const subscribe = (set: Set<() => void>, h: () => void) => {
      set.add(h);
      return () => void set.delete(h);
    };
    (window as any).__shell = shell;
    (window as any).__lorvaHost = {
      label: o.label,
      invoke(cmd: string, args: string) {
        shell.calls.push({ cmd, args: JSON.parse(args) });
        if (!(cmd in shell.replies)) return Promise.reject(`Command ${cmd} not found`);
        return Promise.resolve(JSON.stringify(shell.replies[cmd] ?? null));
      },
      listen(event: string, handler: (json: string) => void) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return Promise.resolve(id);
      },
      unlisten: (id: number) => void listeners.delete(id),
      emitTo(label: string, event: string, payload: string) {
        if (label === o.label) shell.fire(event, JSON.parse(payload));
        return Promise.resolve();
      },
      startResizeDragging(direction: string) {
        shell.resizes.push(direction);
        return Promise.resolve();
      },
      onMoved: (h: () => void) => subscribe(notices.moved, h),
      onResized: (h: () => void) => subscribe(notices.resized, h),
    };
  }, options);
}

/** What the fake shell recorded for one command. */
export function sent(page: Page, cmd: string): Promise<unknown[]> {
  return page.evaluate((c) => (window as any).__shell.sent(c), cmd);
}

/** Values stored in the page's local storage before any page of the context loads (texts as they are, the rest as JSON). */
export async function seedStorage(ctx: BrowserContext, values: Record<string, unknown>): Promise<void> {
  await ctx.addInitScript((v) => {
    for (const [k, x] of Object.entries(v)) localStorage.setItem(k, typeof x === "string" ? x : JSON.stringify(x));
  }, values);
}
