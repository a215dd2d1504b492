import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "pro", minutesUsed: 12, minutesLimit: 100_000, periodEnd: "" };
const DONE = { step: "done", completed: true, legalAccepted: true, soundOk: true };

async function openApp(ctx: BrowserContext): Promise<Page> {
  await ctx.addInitScript((v) => {
    for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
  }, { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT });
  const page = await ctx.newPage();
  await page.clock.install();
  await page.goto(INDEX);
  await page.waitForFunction(() => "__lorvaMock" in window && document.querySelector("nav"));
  return page;
}

const nav = (page: Page, name: string) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
const viewOf = (page: Page) => page.locator("[data-meeting-view]").getAttribute("data-meeting-view");

describe("history screen on the mock", () => {
  it("searches, opens, names a voice, marks an answer, exports and deletes", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx);
      // the seed has no voice labels: two lines of the counterpart get one
      await page.evaluate(() => {
        const m = (window as any).__lorvaMock.meetings.find((x: any) => x.id === "mock-1");
        m.utterances[0].speaker = "Speaker 1";
        m.utterances[2].speaker = "Speaker 1";
        m.suggestions[0].utteranceId = 2;
      });
      page.on("dialog", (d) => void (d.type() === "prompt" ? d.accept("  Dana ") : d.accept()));
      await nav(page, "History");
      await expect.poll(() => viewOf(page)).toBe("mock-1");
      await page.locator("[data-meeting=mock-2]").click();
      await expect.poll(() => viewOf(page)).toBe("mock-2");

      await page.getByLabel("Search meetings").fill("burn");
      await expect.poll(() => page.locator("[data-hit]").count()).toBe(1);
      expect(await page.getByRole("button", { name: "Show more" }).count()).toBe(0);
      await page.locator("[data-hit]").click();
      await expect.poll(() => viewOf(page)).toBe("mock-1");
      // the answer tied to line 2 sits under it, the other after all lines
      expect(await page.locator("[data-line='2'] [data-answer='11']").count()).toBe(1);
      expect(await page.locator("[data-line] [data-answer='12']").count()).toBe(0);

      await page.locator("[data-line='1']").getByRole("button", { name: "Speaker 1" }).click();
      await expect.poll(() => page.locator("[data-line='1'] button, [data-line='3'] button[title]").allTextContents()).toEqual(
        expect.arrayContaining(["Dana"]),
      );
      expect(await page.locator("[data-line='3']").getByRole("button", { name: "Dana" }).count()).toBe(1);

      const chip = page.locator("[data-answer='12']").getByRole("button", { name: "Mark as used" });
      expect(await chip.getAttribute("aria-pressed")).toBe("false");
      await chip.click();
      expect(await chip.getAttribute("aria-pressed")).toBe("true");
      expect(await chip.textContent()).toBe("✓ Used");

      await page.evaluate(() => {
        const w = window as any;
        w.blobs = [];
        const create = URL.createObjectURL.bind(URL);
        const revoke = URL.revokeObjectURL.bind(URL);
        URL.createObjectURL = (b: Blob) => (w.blobs.push({ type: b.type, revoked: false }), create(b));
        URL.revokeObjectURL = (u: string) => ((w.blobs.at(-1).revoked = true), revoke(u));
      });
      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export Markdown" }).click()]);
      const startedAt = await page.evaluate(() => (window as any).__lorvaMock.meetings[0].startedAt);
      const stamp = new Date(startedAt).toISOString().slice(0, 16).replace(/[T:]/g, "-");
      expect(download.suggestedFilename()).toBe(`lorva-${stamp}.md`);
      const snapshot = await page.evaluate(() => (window as any).__lorvaMock.answer("history_export", { id: "mock-1", format: "md", translation: true }));
      const chunks: Buffer[] = [];
      for await (const c of await download.createReadStream()) chunks.push(c as Buffer);
      expect(Buffer.concat(chunks).toString("utf8")).toBe(snapshot);
      expect(await page.evaluate(() => (window as any).blobs)).toEqual([{ type: "text/markdown;charset=utf-8", revoked: false }]);
      await page.clock.runFor(1_000);
      expect(await page.evaluate(() => (window as any).blobs)).toEqual([{ type: "text/markdown;charset=utf-8", revoked: true }]);
      expect(await page.evaluate(() => (window as any).__lorvaMock.meetings[0].utterances.map((u: any) => u.speakerName))).toEqual(["Dana", "", "Dana", ""]);
      await expect.poll(() => page.locator("[data-kind]").allTextContents()).toEqual(
        expect.arrayContaining([expect.stringContaining(`Exported lorva-${stamp}.md`)]),
      );

      await page.evaluate(() => (window as any).__lorvaMock.emit("summary", { meetingId: "mock-1", summary: "<img src=x onerror=alert(1)>" }));
      await expect.poll(() => page.locator("[data-summary]").textContent()).toBe("<img src=x onerror=alert(1)>");
      expect(await page.locator("[data-meeting-view] img").count()).toBe(0);
      await page.screenshot({ path: `${ARTIFACTS}history-meeting.png`, animations: "disabled" });

      await page.getByRole("button", { name: "Delete meeting" }).click();
      await expect.poll(() => viewOf(page)).toBe("mock-2");
      await expect.poll(() => page.locator("[data-hit]").count()).toBe(0);
      expect(await page.getByText("Nothing found.").count()).toBe(1);
      await page.getByLabel("Search meetings").fill("");
      await expect.poll(() => page.locator("[data-meeting]").evaluateAll((els) => els.map((e) => e.getAttribute("data-meeting")))).toEqual([
        "mock-2",
        "mock-3",
      ]);
    });
  });
});

describe("meeting context screen on the mock", () => {
  it("saves a preset from a template and uploads dropped documents", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx);
      await nav(page, "Context");
      await page.getByRole("button", { name: "+ New preset" }).click();
      await page.locator("[data-template=investor]").click();
      expect(await page.locator("[data-unsaved]").textContent()).toBe("Unsaved changes");
      expect(await page.getByLabel("Term", { exact: true }).evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(["burn", "runway"]);
      expect(await page.getByText("Save the preset first, then add documents.").count()).toBe(1);
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await expect.poll(() => page.locator("[data-preset]").allTextContents()).toEqual(["Investor call"]);
      await expect.poll(() => page.locator("[data-unsaved]").count()).toBe(0);
      expect(await page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);

      await expect.poll(() => page.locator("[data-file]").count()).toBe(3);
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(["# notes"], "notes.md", { type: "text/markdown" }));
        data.items.add(new File(["plan"], "plan.txt", { type: "text/plain" }));
        const zone = document.querySelector("[data-drop-zone]")!;
        zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
        zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      });
      const status = (name: string) => page.locator(`[data-file="${name}"] [data-status]`).getAttribute("data-status");
      await expect.poll(() => status("plan.txt")).toBe("processing");
      expect(await status("notes.md")).toBe("processing");
      await page.locator("[data-files-panel]").screenshot({ path: `${ARTIFACTS}context-uploading.png`, animations: "disabled" });
      await page.clock.runFor(6_000);
      await page.clock.runFor(2_000);
      await expect.poll(() => status("plan.txt")).toBe("ready");
      expect(await status("notes.md")).toBe("ready");

      await page.getByRole("button", { name: "Choose files" }).click();
      await expect.poll(() => page.getByText("the file picker isn't available in this build").count()).toBe(1);
      await page.screenshot({ path: `${ARTIFACTS}context-preset.png`, animations: "disabled" });
      await page.locator("[data-files-panel]").screenshot({ path: `${ARTIFACTS}context-files.png`, animations: "disabled" });
    });
  });
});
