import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, installFakeShell, newFrozenPage, sent, withContext } from "./fixture";

const OVERLAY = `${base}/overlay.html`;

/** Opens the page with its time frozen from the first script on. */
async function openFrozen(ctx: BrowserContext, url: string): Promise<Page> {
  const page = await newFrozenPage(ctx);
  await page.goto(url);
  await page.locator(".ov-root").waitFor();
  return page;
}

const strip = (page: Page) => page.locator(".ov-strip").evaluateAll((els) => els.map((e) => [e.getAttribute("data-strip"), e.textContent]));
const lines = (page: Page) => page.locator("[data-line]").evaluateAll((els) => els.map((e) => e.getAttribute("data-line")));

describe("overlay demonstration", () => {
  it("plays the scripted call with its failures and starts again after 33,266 ms", async () => {
    await withContext(async (ctx) => {
      const page = await openFrozen(ctx, `${OVERLAY}?demo=1&w=both`);
      // the demo reaches its own listeners through the mock: wait until they are in
      await expect.poll(() => page.evaluate(() => "__lorvaMock" in window)).toBe(true);

      await page.clock.runFor(14_000);
      await expect.poll(() => strip(page)).toEqual([["reconnecting", "Reconnecting… buffering audio"]]);
      await page.clock.runFor(5_500);
      await expect.poll(() => page.locator("[data-suggestion=s3] .ov-cursor").count()).toBe(1);
      const streamed = (await page.locator("[data-suggestion=s3] .ov-say").textContent()) ?? "";
      expect(streamed.length).toBeGreaterThan(10);
      expect("Harbor Ventures soft-committed $1.5M, and two angels from our seed round said they will follow on.".startsWith(streamed)).toBe(true);
      await page.screenshot({ path: `${ARTIFACTS}overlay-demo-both.png`, animations: "disabled" });

      await page.clock.runFor(4_500);
      await expect.poll(() => strip(page)).toEqual([["error", "Provider error — switched to fallback · Gemini timeout, fell back to Haiku×"]]);

      await page.clock.runFor(33_265 - 24_000);
      expect(await lines(page)).toEqual(["u1", "u2", "u3", "u4"]);
      await page.clock.runFor(1);
      await expect.poll(() => lines(page)).toEqual([]);
      expect(await page.locator(".ov-dot").first().getAttribute("data-engine")).toBe("idle");
      await page.clock.runFor(2_000);
      await expect.poll(() => page.locator(".ov-dot").first().getAttribute("data-engine")).toBe("listening");
    });
  });

  it("inside another page it plays into its own state and never starts the mock", async () => {
    await withContext(async (ctx) => {
      const page = await openFrozen(ctx, `${OVERLAY}?demo=1&w=both&embed=1`);
      await page.clock.runFor(12_000);
      await expect.poll(() => lines(page)).toEqual(["u1", "u2"]);
      expect(await page.evaluate(() => "__lorvaMock" in window)).toBe(false);
    });
  });
});

const OVERLAY_REPLIES = {
  get_settings: { overlay: { opacity: 20, fontSize: 18, theme: "dark" }, features: { transcript: true, translation: true, prompter: true, prompterAuto: true, recording: true } },
  overlay_interactive: false,
  overlay_set_regions: null,
  save_overlay_bounds: null,
  set_feature: null,
  request_suggestion: null,
};

async function openInShell(ctx: BrowserContext, query: string): Promise<Page> {
  await installFakeShell(ctx, { label: "overlay", replies: OVERLAY_REPLIES });
  const page = await openFrozen(ctx, `${OVERLAY}${query}`);
  // time stands still: wait by asking, not by the page's frames
  await expect.poll(() => page.evaluate(() => (window as any).__shell.listening("transcript"))).toBe(true);
  return page;
}

const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__shell.fire(e, p), [event, payload] as const);

describe("overlay inside the shell", () => {
  it("reports its clickable regions only when they change", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, "?theme=light");
      const regions = () => sent(page, "overlay_set_regions") as Promise<{ rects: unknown[] }[]>;
      // the first list once the settings' font size is in: the header and the eight edges
      await expect.poll(async () => (await regions()).at(-1)?.rects.length).toBe(9);
      await page.clock.runFor(500);
      const settled = (await regions()).length;
      await page.clock.runFor(1_000);
      expect(await regions()).toHaveLength(settled);

      await fire(page, "error", { code: "stt_stalled", message: "" });
      await page.clock.runFor(250);
      await expect.poll(async () => (await regions()).length).toBe(settled + 1);
      // and the strip's close button
      expect((await regions()).at(-1)!.rects).toHaveLength(10);

      await page.evaluate(() => document.querySelectorAll<HTMLElement>("[data-hit]").forEach((e) => (e.style.display = "none")));
      await page.clock.runFor(250);
      await expect.poll(async () => (await regions()).at(-1)).toEqual({ rects: [] });
      await page.clock.runFor(1_000);
      expect(await regions()).toHaveLength(settled + 2);

      // the query's theme wins over the settings, and the settings' opacity is held to 30 %
      const look = await page.evaluate(() => {
        const root = document.querySelector<HTMLElement>(".ov-root")!;
        return [document.documentElement.dataset.theme, root.style.getPropertyValue("--ov-alpha"), root.style.getPropertyValue("--ov-fs")];
      });
      expect(look).toEqual(["light", "0.3", "18px"]);
      await fire(page, "overlay_settings", { opacity: 150, fontSize: 15, theme: "dark" });
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
      expect(await page.evaluate(() => document.querySelector<HTMLElement>(".ov-root")!.style.getPropertyValue("--ov-alpha"))).toBe("1");
    });
  });

  it("saves its bounds once after moves settle, and resizes from its edges", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, "?w=prompter");
      const notice = (kind: string) => page.evaluate((k) => (window as any).__shell.notice(k), kind);
      await notice("moved");
      await page.clock.runFor(200);
      await notice("resized");
      await page.clock.runFor(200);
      await notice("moved");
      await page.clock.runFor(499);
      expect(await sent(page, "save_overlay_bounds")).toEqual([]);
      await page.clock.runFor(1);
      expect(await sent(page, "save_overlay_bounds")).toEqual([{}]);

      for (const edge of ["SouthEast", "North", "West"]) {
        const box = (await page.locator(`[data-edge=${edge}]`).boundingBox())!;
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.up();
      }
      expect(await page.evaluate(() => (window as any).__shell.resizes)).toEqual(["SouthEast", "North", "West"]);
    });
  });

  it("stops following the bottom when scrolled up and counts the new lines", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, "");
      await page.setViewportSize({ width: 640, height: 230 });
      const say = (id: string) => fire(page, "transcript", { utteranceId: id, channel: "speaker", text: `line ${id} `.repeat(6), lang: "en", isFinal: true });
      for (let i = 1; i <= 20; i++) await say(`a${i}`);
      const body = page.getByTestId("speech-body");
      const below = () => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      await expect.poll(below).toBeLessThan(40);

      // the browser reports a scroll at its next frame: report this one at once
      await body.evaluate((el) => {
        el.scrollTop = el.scrollHeight - el.clientHeight - 60;
        el.dispatchEvent(new Event("scroll"));
      });
      await say("b1");
      await say("b2");
      const button = page.locator(".ov-newlines");
      await expect.poll(() => button.textContent()).toBe("↓ 2 new");
      await page.screenshot({ path: `${ARTIFACTS}overlay-new-lines.png`, animations: "disabled" });
      expect(await below()).toBeGreaterThanOrEqual(40);
      await button.click();
      await expect.poll(() => button.count()).toBe(0);
      await expect.poll(below).toBeLessThan(40);
    });
  });

  it("prompter: the strip only without the transcript, the hint form, pins, and a self-clearing notice", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, "?w=both");
      expect([await sent(page, "get_settings"), await sent(page, "overlay_interactive")]).toEqual([[{}], [{}]]);
      const prompter = page.locator("[data-panel=prompter]");
      const strips = () => page.locator("[data-panel]").evaluateAll((els) => els.map((e) => [e.getAttribute("data-panel"), e.querySelectorAll(".ov-strip").length]));

      await fire(page, "error", { code: "audio_restarted", message: "" });
      await expect.poll(strips).toEqual([["speech", 1], ["prompter", 0]]);
      await fire(page, "features", { transcript: false, translation: true, prompter: true, prompterAuto: false, recording: true });
      await expect.poll(strips).toEqual([["speech", 1], ["prompter", 1]]);
      expect(await prompter.locator(".ov-strip").textContent()).toBe("The system audio stream dropped — capture restarted×");
      await page.clock.runFor(3_999);
      expect(await prompter.locator(".ov-strip").count()).toBe(1);
      await page.clock.runFor(1);
      await expect.poll(strips).toEqual([["speech", 0], ["prompter", 0]]);
      expect(await prompter.locator(".ov-empty").textContent()).toBe("Press “Ask now” (Alt+Super+Space) when you want a suggestion.");

      // Enter sends the trimmed hint, and closes the form also when there is nothing to send;
      // while an input method composes, Enter and Escape are its own
      const hint = prompter.getByRole("button", { name: "Hint" });
      await hint.click();
      await prompter.locator(".ov-hint").fill("  the budget  ");
      for (const init of [{ key: "Enter", isComposing: true }, { key: "Enter", keyCode: 229 }, { key: "Escape", isComposing: true }]) {
        await prompter.locator(".ov-hint").dispatchEvent("keydown", { ...init, bubbles: true, cancelable: true });
      }
      expect(await prompter.locator(".ov-hint").count()).toBe(1);
      await prompter.locator(".ov-hint").press("Enter");
      await expect.poll(() => prompter.locator(".ov-hint").count()).toBe(0);
      await hint.click();
      await prompter.locator(".ov-hint").press("Enter");
      await expect.poll(() => prompter.locator(".ov-hint").count()).toBe(0);
      await prompter.getByRole("button", { name: "Ask now" }).click();
      await expect.poll(() => sent(page, "request_suggestion")).toEqual([{ hint: "the budget" }, {}]);

      const suggest = (id: string, chunkTarget: string) => fire(page, "suggestion", { id, chunkTarget, chunkNative: "", done: true });
      await suggest("s1", "First answer");
      await prompter.getByRole("button", { name: "Pin" }).click();
      await suggest("s2", "Second answer");
      const cards = () => prompter.locator("[data-suggestion]").evaluateAll((els) => els.map((e) => [e.getAttribute("data-suggestion"), e.querySelector(".ov-tag")?.textContent ?? ""]));
      await expect.poll(cards).toEqual([["s1", "Pinned"], ["s2", ""]]);
      await page.screenshot({ path: `${ARTIFACTS}overlay-pinned.png`, animations: "disabled" });
      await prompter.getByRole("button", { name: "Pin" }).click();
      await expect.poll(cards).toEqual([["s2", "Pinned"]]);
      await prompter.locator(".ov-actions").getByRole("button", { name: "Pinned" }).click();
      await expect.poll(cards).toEqual([["s2", ""]]);
    });
  });
});
