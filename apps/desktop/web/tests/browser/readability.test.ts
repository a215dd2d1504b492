// What must stay readable in the main window and the prompter: surfaces
// drawn over other content, where each screen opens, and the Russian texts
// that are longest.
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, seedStorage, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "free", minutesUsed: 3, minutesLimit: 40, periodEnd: "" };
const DONE = { step: "done", completed: true, legalAccepted: true, soundOk: true };
// the main window's first size and its smallest
const WINDOW = { width: 960, height: 640 };
const SMALLEST = { width: 720, height: 480 };

async function openApp(ctx: BrowserContext, size = WINDOW, extra: Record<string, unknown> = {}): Promise<Page> {
  await seedStorage(ctx, { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT, ...extra });
  const page = await ctx.newPage();
  await page.setViewportSize(size);
  await page.goto(INDEX);
  await page.waitForFunction(() => "__lorvaMock" in window && document.querySelector("nav"));
  return page;
}

const nav = (page: Page, name: string) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name, exact: true }).click();
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const shot = (page: Page, name: string) => page.screenshot({ path: `${ARTIFACTS}${name}.png`, animations: "disabled" });

/** The opacity of an element's own background colour. */
const fillAlpha = (page: Page, css: string) =>
  page.locator(css).first().evaluate((el) => {
    const c = getComputedStyle(el).backgroundColor;
    const parts = /rgba?\(([^)]*)\)/.exec(c)?.[1].split(/[ ,/]+/).filter(Boolean) ?? [];
    return parts.length === 4 ? Number(parts[3]) : parts.length === 3 ? 1 : NaN;
  });

/** Whether the element lies whole inside the window and inside the given scrolling ancestor's visible box. */
const inView = (page: Page, css: string, within = "main") =>
  page.locator(css).first().evaluate((el, w) => {
    const r = el.getBoundingClientRect();
    const box = (el.closest(w) ?? document.documentElement).getBoundingClientRect();
    return r.top >= Math.max(0, box.top) - 1 && r.bottom <= Math.min(innerHeight, box.bottom) + 1 && r.height > 0;
  }, within);

describe("surfaces over the page", () => {
  it("the report dialog, toasts and the call prompt are opaque; after a failed send the dialog fits the window with its buttons", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx, SMALLEST);
      await page.evaluate(() => {
        const mock = (window as any).__lorvaMock;
        const invoke = mock.invoke.bind(mock);
        mock.invoke = (name: string, args: unknown) =>
          name === "support_send" ? Promise.reject(new Error("the service answered 500: internal error")) : invoke(name, args);
      });
      await nav(page, "Settings");
      await button(page, "Report a problem").click();
      const dialog = page.getByRole("dialog", { name: "Report a problem" });
      await page.getByLabel("What happened?").fill("The translation stopped after ten minutes.");
      await page.getByLabel("What were you doing?").fill("A call with the bank.");
      await dialog.getByText("Show what is sent").click();
      await button(page, "Send report").click();
      await expect.poll(() => dialog.innerText()).toContain("the service answered 500");
      await shot(page, "report-dialog-failed");

      expect(await fillAlpha(page, "[role=dialog]")).toBe(1);
      for (const name of ["Cancel", "Send report"]) expect(await inView(page, `[role=dialog] button:text-is("${name}")`, "body"), name).toBe(true);
      const box = await dialog.boundingBox();
      expect(box!.y).toBeGreaterThanOrEqual(0);
      expect(box!.y + box!.height).toBeLessThanOrEqual(SMALLEST.height);
      // the error line is reached by scrolling inside the dialog
      await dialog.getByRole("alert").scrollIntoViewIfNeeded();
      expect(await inView(page, "[role=dialog] [role=alert]", "body")).toBe(true);
      await page.keyboard.press("Escape");

      await page.evaluate(() => (window as any).__lorvaMock.emit("call_detected", { app: "Zoom", bundleId: "us.zoom.xos" }));
      await page.getByRole("dialog", { name: /Zoom/ }).waitFor();
      expect(await fillAlpha(page, "[role=dialog]")).toBe(1);
      await button(page, "Check now").click();
      await page.locator("[role=status] button").first().waitFor();
      expect(await fillAlpha(page, "[role=status] button")).toBe(1);
      await shot(page, "toast-and-call-prompt");
    });
  });
});

describe("toasts", () => {
  it("wrap a long unbroken text inside their stack, clear of the window's edge", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx, SMALLEST);
      await nav(page, "Settings");
      await page.locator("#s-ai").waitFor();
      const path = `/home/ada/.local/share/me.lorva.desktop/models/${"ggml-large-v3-turbo-q5_0".repeat(6)}.bin.part`;
      const toast = page.locator("[role=status] button").first();
      // the pane starts listening a moment after it shows
      await expect.poll(async () => {
        await page.evaluate((p) => (window as any).__lorvaMock.emit("model_download", { id: "base", error: `create '${p}': No space left on device` }), path);
        return toast.count();
      }).toBe(1);
      expect(await toast.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      const box = await toast.boundingBox();
      expect(box!.x + box!.width).toBeLessThanOrEqual(SMALLEST.width);
    });
  });
});

describe("where a screen opens", () => {
  it("each screen opens at its top after Settings was scrolled to its bottom", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx);
      for (const [name, heading] of [["Session", "Session"], ["Context", "Meeting context"], ["Live", null], ["History", "History"]] as const) {
        await nav(page, "Settings");
        await page.locator("#s-about").waitFor();
        await page.locator("main").evaluate((m) => m.scrollTo({ top: m.scrollHeight }));
        await expect.poll(() => page.locator("main").evaluate((m) => m.scrollTop)).toBeGreaterThan(500);
        await nav(page, name);
        expect(await page.locator("main").evaluate((m) => m.scrollTop), name).toBe(0);
        if (heading) expect(await page.locator("main h1").first().textContent()).toBe(heading);
      }
      await nav(page, "Session");
      expect(await inView(page, "main h1")).toBe(true);
      expect(await inView(page, 'main button:text-is("Start session")')).toBe(true);
    });
  });
});

describe("Russian texts that are longest", () => {
  it("the Live screen's source shows «Автоопределение» whole, in the first and the smallest window", async () => {
    for (const size of [WINDOW, SMALLEST]) {
      await withContext(async (ctx) => {
        const page = await openApp(ctx, size, { "lorva.locale": "ru" });
        await button(page, "Начать сессию").click();
        await nav(page, "Live");
        const from = page.locator("#live-from");
        await from.waitFor();
        const fit = await from.evaluate((el: HTMLSelectElement) => {
          const s = getComputedStyle(el);
          const probe = document.createElement("span");
          probe.style.font = s.font;
          probe.style.whiteSpace = "pre";
          probe.style.position = "absolute";
          probe.textContent = el.selectedOptions[0].text;
          document.body.append(probe);
          const text = probe.getBoundingClientRect().width;
          probe.remove();
          const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
          return { shown: el.selectedOptions[0].text, text, room };
        });
        expect(fit.shown).toBe("Автоопределение");
        expect(fit.text, `at ${size.width}×${size.height}`).toBeLessThanOrEqual(fit.room);
        await shot(page, `live-ru-${size.width}`);
      });
    }
  });

  it("the prompter's header stays on one row at the prompter's first size", async () => {
    await withContext(async (ctx) => {
      await seedStorage(ctx, { "lorva.locale": "ru" });
      const page = await ctx.newPage();
      await page.setViewportSize({ width: 380, height: 320 });
      await page.goto(`${base}/overlay.html?w=prompter`);
      const header = page.locator("[data-panel=prompter] .ov-header");
      await header.waitFor();
      const rows = await header.evaluate((h) => {
        const items = [...h.querySelectorAll(":scope > *, .ov-header-actions > *")].filter((e) => !e.classList.contains("ov-header-actions"));
        return new Set(items.map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2))).size;
      });
      await header.screenshot({ path: `${ARTIFACTS}prompter-header-ru.png` });
      expect(rows).toBe(1);
    });
  });
});
