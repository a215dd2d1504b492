import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, newFrozenPage, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "free", minutesUsed: 3, minutesLimit: 40, periodEnd: "" };
const DONE = { step: "done", completed: true, legalAccepted: true, soundOk: true };
const PRESETS = [
  { id: "p1", name: "Investor call" },
  { id: "p2", name: "Sales demo" },
];
const MANUAL = "Would it help if I walked you through the numbers behind that in more detail?";
const LONGER = "We can also share the monthly plan line by line if that helps.";

const shot = (page: Page, name: string) => page.screenshot({ path: `${ARTIFACTS}${name}.png`, animations: "disabled", fullPage: true });
const button = (page: Page, name: string | RegExp) => page.getByRole("button", { name, exact: typeof name === "string" });
const seconds = async (page: Page) => {
  const text = (await button(page, /^Listening/).textContent()) ?? "";
  const [, m, s] = /(\d+):(\d\d)/.exec(text) ?? [];
  return Number(m) * 60 + Number(s);
};

describe("Session and Live screens on the mock", () => {
  it("starts with a preset, asks for a suggestion on Live, makes it longer and stops", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(
        (v) => {
          for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
        },
        { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT, "lorva.mock.presets": PRESETS },
      );
      const page = await newFrozenPage(ctx);
      await page.goto(INDEX);
      const chips = page.getByTestId("preset-chips").locator("button");
      // the page loads its modules in real time: let its clock move while waiting
      await expect
        .poll(async () => {
          await page.clock.runFor(100);
          return chips.allTextContents();
        }).toEqual(["No context", "Investor call", "Sales demo", "New preset"]);
      await button(page, "Investor call").click();

      await button(page, "Start session").click();
      await page.clock.runFor(100);
      // past the first line and its translation, before the script's own first suggestion
      await page.clock.runFor(3_150);
      await page.evaluate(() => (window as any).__lorvaMock.cancelSession());
      await expect.poll(() => page.getByTestId("engine-state").textContent()).toBe("Listening. Press Alt+Super+Space to get a suggestion.");
      const started = await seconds(page);
      await page.clock.runFor(2_000);
      await expect.poll(() => seconds(page)).toBe(started + 2);
      expect(await chips.evaluateAll((els) => els.map((e) => (e as HTMLButtonElement).disabled))).toEqual([true, true, true, false]);
      await shot(page, "session-listening");

      await button(page, "Open live view").click();
      await button(page, /^What to say\?/).click();
      await page.clock.runFor(100);
      await expect.poll(() => page.getByTestId("suggestion-target").textContent()).toBe("thinking…");
      await page.clock.runFor(2_000);
      await expect.poll(() => page.getByTestId("suggestion-target").textContent()).toBe(MANUAL);
      await button(page, "Longer").click();
      await page.clock.runFor(3_000);
      await expect.poll(() => page.getByTestId("suggestion-target").textContent()).toBe(`${MANUAL} ${LONGER}`);
      expect(await page.getByTestId("recent-line").count()).toBeGreaterThan(0);
      await shot(page, "live-suggestion-longer");

      await button(page, "Stop").click();
      await page.clock.runFor(100);
      await expect.poll(() => page.getByTestId("engine-state").textContent()).toBe("Session ended");
      expect(await page.getByRole("status").count()).toBe(0);
      await page.clock.runFor(2_500);
      await expect.poll(() => page.getByRole("status").textContent()).toContain("summary");
      await shot(page, "session-ended");
    });
  });

  it("shows the empty notice on Live without a session", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript((v) => {
        for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
      }, { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT });
      const page = await ctx.newPage();
      await page.goto(INDEX);
      await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Live" }).click();
      await expect.poll(() => page.getByText("No session is running.").count()).toBe(1);
      await shot(page, "live-empty");
      await button(page, "Start one on the session screen.").click();
      await expect.poll(() => page.locator("h1").textContent()).toBe("Session");
    });
  });
});
