import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, installFakeShell, newFrozenPage, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "pro", minutesUsed: 12, minutesLimit: 100_000, periodEnd: "" };
const DONE = { step: "done", completed: true, legalAccepted: true, soundOk: true };

async function seed(ctx: BrowserContext, values: Record<string, unknown>): Promise<void> {
  await ctx.addInitScript((v) => {
    for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
  }, values);
}

const heading = (page: Page) => page.locator("h1").textContent();
const banners = (page: Page) => page.locator("[data-banner]").evaluateAll((els) => els.map((e) => e.getAttribute("data-banner")));

describe("main window on the mock", () => {
  it.each([
    ["no record", {}, "Welcome to Lorva"],
    ["finished but no consent", { "lorva.onboarding": { ...DONE, legalAccepted: false }, "lorva.mock.me": ACCOUNT }, "Before your first call"],
    ["finished and signed out", { "lorva.onboarding": DONE }, "Welcome to Lorva"],
    ["finished and signed in", { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT }, "Session"],
  ])("routes by the stored record: %s", async (_n, stored, want) => {
    await withContext(async (ctx) => {
      await seed(ctx, stored);
      const page = await ctx.newPage();
      await page.goto(INDEX);
      await expect.poll(() => heading(page)).toBe(want);
    });
  });

  it("opens the application offline without an account, with the banner", async () => {
    await withContext(async (ctx) => {
      await seed(ctx, { "lorva.onboarding": DONE });
      const page = await ctx.newPage();
      await page.goto(`${INDEX}?offline`);
      await expect.poll(() => banners(page)).toEqual(["offline"]);
      expect(await page.getByRole("alert").textContent()).toContain("No connection to the Lorva server.");
      expect(await page.getByTestId("account").textContent()).toBe("Not signed in");
      const nav = page.getByRole("navigation", { name: "Main" });
      await nav.getByRole("button", { name: "History" }).click();
      expect(await nav.locator("[aria-current=page]").textContent()).toBe("History");
      expect(await heading(page)).toBe("History");
      await page.screenshot({ path: `${ARTIFACTS}frame-offline.png`, animations: "disabled" });
    });
  });

  it("offers to start when a call is detected", async () => {
    await withContext(async (ctx) => {
      await seed(ctx, { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT });
      const page = await ctx.newPage();
      await page.clock.install();
      await page.goto(`${INDEX}?calldetect`);
      await expect.poll(() => heading(page)).toBe("Session");
      await page.clock.runFor(1_600);
      const dialog = page.getByRole("dialog", { name: "Start Lorva for this Zoom call?" });
      await dialog.waitFor();
      expect(await page.getByTestId("account").textContent()).toBe("ada@example.comPro · 12 min used");
      await page.screenshot({ path: `${ARTIFACTS}frame-call-prompt.png`, animations: "disabled" });
      await dialog.getByRole("button", { name: "Not now" }).click();
      await expect.poll(() => dialog.count()).toBe(0);
    });
  });
});

describe("main window inside the shell", () => {
  it("shows the sign-in, as at start, once a call found the session expired", async () => {
    await withContext(async (ctx) => {
      await installFakeShell(ctx, {
        label: "main",
        storage: { "lorva.onboarding": DONE },
        replies: { get_settings: {}, get_me: ACCOUNT, presets_list: [], check_update: { available: false } },
      });
      const page = await ctx.newPage();
      await page.goto(INDEX);
      await expect.poll(() => heading(page)).toBe("Session");
      const told = { code: "session_expired", message: "session expired, sign in again (http 401)", retryable: false };
      await page.evaluate((p) => (window as any).__shell.fire("error", p), told);
      await expect.poll(() => heading(page)).toBe("Welcome to Lorva");
      expect(await banners(page)).toEqual([]);
    });
  });

  it("shows the update banner from the checks, never during a session, and again for a newer version after Later", async () => {
    await withContext(async (ctx) => {
      await installFakeShell(ctx, {
        label: "main",
        storage: { "lorva.onboarding": DONE },
        replies: { get_settings: {}, get_me: ACCOUNT, presets_list: [], check_update: { available: false } },
      });
      const page = await newFrozenPage(ctx);
      await page.goto(INDEX);
      await expect.poll(() => heading(page)).toBe("Session");
      const answer = (reply: unknown) => page.evaluate((r) => ((window as any).__shell.replies.check_update = r), reply);
      const fire = (state: string) => page.evaluate((s) => (window as any).__shell.fire("state", { state: s }), state);
      const checks = () => page.evaluate(() => (window as any).__shell.sent("check_update").length);

      await answer({ available: true, version: "1.2.0" });
      await page.clock.runFor(14_999);
      expect(await checks()).toBe(0);
      await page.clock.runFor(1);
      await expect.poll(() => banners(page)).toEqual(["update"]);
      expect(await page.locator("[data-banner=update]").textContent()).toBe("Lorva 1.2.0 is ready to install.Install and restartLater");

      await fire("listening");
      await expect.poll(() => banners(page)).toEqual([]);
      await fire("stopped");
      await expect.poll(() => banners(page)).toEqual(["update"]);

      await page.getByRole("button", { name: "Later" }).click();
      await expect.poll(() => banners(page)).toEqual([]);
      await page.clock.runFor(21_600_000 - 15_000);
      await expect.poll(checks).toBe(2);
      expect(await banners(page)).toEqual([]);
      await answer({ available: true, version: "1.2.1" });
      await page.clock.runFor(21_600_000);
      await expect.poll(() => banners(page)).toEqual(["update"]);
      expect(await page.locator("[data-banner=update] span").textContent()).toBe("Lorva 1.2.1 is ready to install.");
      expect(await checks()).toBe(3);
    });
  });
});
