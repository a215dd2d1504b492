import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, newFrozenPage, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "pro", minutesUsed: 12, minutesLimit: 100_000, periodEnd: "" };
const DONE = { step: "done", completed: true, legalAccepted: true, soundOk: true };
const PANES = ["account", "features", "languages", "audio", "overlay", "hotkeys", "ai", "byok", "privacy", "startup", "updates", "support", "about"];

// The mock answers after real-looking delays: the test moves the page's clock.
async function until(page: Page, check: () => Promise<boolean>): Promise<void> {
  await expect
    .poll(async () => {
      await page.clock.runFor(100);
      return check();
    })
    .toBe(true);
}

/** `param` opens Settings from the error banner's key action; `offline` starts without an account. */
async function openSettings(ctx: BrowserContext, param?: string, offline = false): Promise<Page> {
  await ctx.addInitScript((v) => {
    for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
  }, { "lorva.onboarding": DONE, "lorva.mock.me": ACCOUNT });
  const page = await newFrozenPage(ctx);
  await page.goto(offline ? `${INDEX}?offline` : INDEX);
  await until(page, () => page.evaluate(() => "__lorvaMock" in window && !!document.querySelector("nav")));
  if (param) {
    await openKeysFromBanner(page);
  } else {
    await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Settings" }).click();
  }
  await until(page, async () => (await page.locator("[data-provider]").count()) === 5 && (await page.locator("[data-model]").count()) > 0);
  return page;
}

async function openKeysFromBanner(page: Page): Promise<void> {
  await page.evaluate(() => (window as any).__lorvaMock.emit("error", { code: "byok_key_missing", message: "", retryable: false }));
  await until(page, async () => (await button(page, "Open key settings").count()) === 1);
  await button(page, "Open key settings").click();
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const pane = (page: Page, id: string) => page.locator(`#s-${id}`);
const toastTexts = (page: Page) => page.locator("[aria-live=polite]").innerText();

/** Records every command the page sends to the mock. */
const recordCommands = (page: Page) =>
  page.evaluate(() => {
    const w = window as any;
    w.commands = [];
    const invoke = w.__lorvaMock.invoke.bind(w.__lorvaMock);
    w.__lorvaMock.invoke = (name: string, args: unknown) => (w.commands.push([name, args]), invoke(name, args));
  });
/**
 * Answers the given commands in the page instead of the mock: a value, or
 * `{ fail }` to refuse; a list is used up one answer per call, its last
 * answer then repeated. `after` delays that answer by as many milliseconds.
 */
type Answer = { value?: unknown; fail?: string; after?: number };
const answerWith = (page: Page, answers: Record<string, Answer[]>) =>
  page.evaluate((table) => {
    const w = window as any;
    const invoke = w.__lorvaMock.invoke.bind(w.__lorvaMock);
    w.__lorvaMock.invoke = (name: string, args: unknown) => {
      const list = table[name];
      if (!list) return invoke(name, args);
      const a = list.length > 1 ? list.shift()! : list[0];
      const reply = a.fail !== undefined ? Promise.reject(new Error(a.fail)) : Promise.resolve(a.value);
      return new Promise((r) => setTimeout(r, a.after ?? 60)).then(() => reply);
    };
  }, answers);

const commands = (page: Page): Promise<string[]> => page.evaluate(() => (window as any).commands.map((c: any) => c[0]));

describe("Settings screen on the mock", () => {
  it("shows every pane; Russian changes every text at once and leaves the stored settings alone", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      expect(await page.locator("section[id^=s-]").evaluateAll((s) => s.map((x) => x.id))).toEqual(PANES.map((p) => `s-${p}`));
      for (const id of PANES) await pane(page, id).screenshot({ path: `${ARTIFACTS}settings-${id}.png`, animations: "disabled" });
      const about = await pane(page, "about").innerText();
      expect(about).toContain("0.1.4");
      expect(about).toContain("Browser preview");
      expect(await pane(page, "ai").innerText()).toContain("0.53 GB");
      expect(await pane(page, "overlay").innerText()).toMatch(/85 %[\s\S]*15 px/);

      await recordCommands(page);
      await page.getByLabel("Microphone").selectOption("mic-airpods");
      await page.getByLabel("Microphone").selectOption("");
      await page.clock.runFor(200);
      expect(await page.evaluate(() => (window as any).commands)).toEqual([
        ["set_input_device", { device: "mic-airpods" }],
        ["set_input_device", { device: "" }],
      ]);

      const stored = await page.evaluate(() => localStorage.getItem("lorva.mock.settings"));
      const english = await page.locator("body").innerText();
      await page.getByLabel("Interface language").selectOption("ru");
      const russian = await page.locator("body").innerText();
      expect(russian).toContain("Настройки");
      for (const text of ["Settings", "Account", "Sign out", "Check now", "Report a problem", "Interface language"]) {
        expect(english).toContain(text);
        expect(russian).not.toContain(text);
      }
      expect(await page.evaluate(() => localStorage.getItem("lorva.locale"))).toBe("ru");
      expect(await page.evaluate(() => localStorage.getItem("lorva.mock.settings"))).toBe(stored);
      await page.screenshot({ path: `${ARTIFACTS}settings-ru.png`, animations: "disabled" });
    });
  });

  it("adds, replaces and deletes a key; refuses a blank one without a command", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      page.on("dialog", (d) => void d.accept());
      const openai = page.locator("[data-provider=openai]");
      const status = () => openai.getByTestId("key-status").textContent();
      expect(await status()).toBe("Not set");

      await recordCommands(page);
      await openai.getByRole("button", { name: "Add key" }).click();
      const field = page.getByLabel("openai Paste the API key");
      expect(await field.getAttribute("type")).toBe("password");
      expect(await field.getAttribute("autocomplete")).toBe("off");
      expect(await field.getAttribute("spellcheck")).toBe("false");
      await field.fill("   ");
      await button(page, "Save key").click();
      await page.clock.runFor(200);
      expect(await toastTexts(page)).toContain("The key is empty.");
      expect(await commands(page)).toEqual([]);

      await field.fill("  sk-test-1234  ");
      await button(page, "Save key").click();
      await until(page, async () => (await status()) === "Ends in 1234 · On the server · On this computer");
      expect(await toastTexts(page)).toContain("Openai key saved");
      await pane(page, "byok").screenshot({ path: `${ARTIFACTS}settings-byok-key.png`, animations: "disabled" });

      await openai.getByRole("button", { name: "Replace" }).click();
      // one editor at a time: opening another closes this one
      await page.locator("[data-provider=groq]").getByRole("button", { name: "Add key" }).click();
      expect(await page.getByLabel("openai Paste the API key").count()).toBe(0);
      await openai.getByRole("button", { name: "Replace" }).click();
      await page.getByLabel("openai Paste the API key").fill("sk-other-9876");
      await button(page, "Save key").click();
      await until(page, async () => (await status())?.startsWith("Ends in 9876") === true);

      await openai.getByRole("button", { name: "Delete" }).click();
      await until(page, async () => (await status()) === "Not set");
      expect(await toastTexts(page)).toContain("Openai key removed");
      expect(await commands(page)).toEqual(["byok_set_key", "byok_list", "byok_set_key", "byok_list", "byok_delete_key", "byok_list"]);
    });
  });

  it("downloads the large model with its percentage until it is downloaded", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      const large = page.locator("[data-model=large-v3-turbo-q5_0]");
      await large.getByRole("button", { name: "Download" }).click();
      await page.clock.runFor(60 + 150 * 5);
      expect(await large.innerText()).toMatch(/Downloading… \d+%/);
      await large.screenshot({ path: `${ARTIFACTS}settings-ai-downloading.png`, animations: "disabled" });
      await page.clock.runFor(150 * 15);
      await until(page, async () => (await large.innerText()).includes("0.53 GB · Downloaded"));
      expect(await large.getByRole("button", { name: "Delete" }).count()).toBe(1);
    });
  });

  it("checks for updates and opens on the key pane from the error banner", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx, "byok");
      const top = await pane(page, "byok").evaluate((el) => el.getBoundingClientRect().top);
      expect(top).toBeGreaterThanOrEqual(0);
      expect(top).toBeLessThan(200);
      await button(page, "Check now").click();
      await until(page, async () => (await toastTexts(page)).includes("You have the latest version."));
      expect(await pane(page, "updates").innerText()).toContain("You have the latest version.");

      // asked for again after the user moved away, the pane comes back into view
      await page.mouse.wheel(0, -10_000);
      await page.locator("main").evaluate((m) => (m.scrollTop = 0));
      expect(await pane(page, "byok").evaluate((el) => el.getBoundingClientRect().top)).toBeGreaterThan(200);
      await openKeysFromBanner(page);
      await until(page, async () => (await pane(page, "byok").evaluate((el) => el.getBoundingClientRect().top)) < 200);
    });
  });

  it("starts a download once on a double click, shows the latest status asked and frees the page after an install left unanswered", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      page.on("dialog", (d) => void d.accept());
      await recordCommands(page);
      const status = (effective: string) => ({ mode: "auto", effective, reason: "forced", supported: true, appleSilicon: true, ramBytes: 1 });
      await answerWith(page, {
        stt_status: [{ value: status("local"), after: 1000 }, { value: status("cloud") }],
        check_update: [{ value: { available: true, version: "0.2.0", notes: "" } }],
        install_update: [{ value: null }],
      });

      // the answer to the first of two overlapping requests comes last
      const ai = pane(page, "ai");
      await ai.getByRole("button", { name: "On this device", exact: true }).click();
      await page.clock.runFor(100);
      await ai.getByRole("button", { name: "Cloud", exact: true }).click();
      await page.clock.runFor(2000);
      expect(await ai.getByTestId("stt-effective").innerText()).toContain("Now: in the cloud");

      const large = page.locator("[data-model=large-v3-turbo-q5_0]");
      await large.getByRole("button", { name: "Download" }).dblclick();
      expect(await large.innerText()).toContain("Downloading… 0%");
      expect((await commands(page)).filter((c) => c === "models_download")).toHaveLength(1);

      await button(page, "Check now").click();
      await until(page, async () => (await button(page, "Install and restart").count()) === 1);
      await button(page, "Install and restart").click();
      await until(page, async () => (await page.locator("#s-updates button:disabled").count()) === 0);
      expect(await pane(page, "updates").innerText()).toContain("Install and restart");
    });
  });

  it("files reports until the sixth is rate-limited; Escape closes the dialog while sending", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      const dialog = page.getByRole("dialog", { name: "Report a problem" });
      const open = button(page, "Report a problem");
      for (let i = 1; i <= 6; i++) {
        await open.click();
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("report-what");
        await page.getByLabel("What happened?").fill(`report ${i}`);
        if (i === 1) {
          await until(page, async () => !(await dialog.innerText()).includes("Collecting…"));
          await dialog.getByText("Show what is sent").click();
          await dialog.screenshot({ path: `${ARTIFACTS}settings-report-writing.png`, animations: "disabled" });
        }
        await button(page, "Send report").click();
        const want = i < 6 ? `Ticket tkt_${i}` : "Too many reports in the last hour";
        await until(page, async () => (await dialog.innerText()).includes(want));
        if (i === 6) await dialog.screenshot({ path: `${ARTIFACTS}settings-report-limited.png`, animations: "disabled" });
        await button(page, "Close").click();
        expect(await dialog.count()).toBe(0);
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("report-open");
      }

      await open.click();
      await page.getByLabel("What happened?").fill("seventh");
      await button(page, "Send report").click();
      expect(await button(page, "Sending…").isDisabled()).toBe(true);
      await page.keyboard.press("Escape");
      expect(await dialog.count()).toBe(0);
      await page.clock.runFor(500);
      expect(await dialog.count()).toBe(0);
    });
  });

  it("keeps focus inside the dialog through its phases; with statistics off it says so, and a ticket without an id shows none", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx);
      await page.getByRole("switch", { name: "Usage statistics" }).click();
      await page.clock.runFor(200);
      await answerWith(page, { support_send: [{ fail: "server 500" }, { value: { id: "", rateLimited: false } }] });
      const dialog = page.getByRole("dialog", { name: "Report a problem" });
      const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent || "");
      await button(page, "Report a problem").click();
      expect(await dialog.getByTestId("telemetry-off").innerText()).toBe("Usage statistics are off; the report still carries the summary below.");
      await page.getByLabel("What happened?").fill("it broke");

      await button(page, "Send report").focus();
      await page.keyboard.press("Tab");
      expect(await focused()).toBe("report-what");
      await page.keyboard.press("Shift+Tab");
      expect(await focused()).toBe("Send report");

      await page.keyboard.press("Enter");
      await until(page, async () => (await dialog.innerText()).includes("server 500"));
      expect(await focused()).toBe("report-what");
      await button(page, "Send report").click();
      await until(page, async () => (await dialog.innerText()).includes("Thank you"));
      expect(await focused()).toBe("report-close");
      expect(await dialog.innerText()).not.toContain("Ticket");
      await page.keyboard.press("Tab");
      expect(await focused()).toBe("report-close");
    });
  });

  it("without an account asks to sign in and does not send", async () => {
    await withContext(async (ctx) => {
      const page = await openSettings(ctx, undefined, true);
      await button(page, "Report a problem").click();
      const dialog = page.getByRole("dialog", { name: "Report a problem" });
      await page.getByLabel("What happened?").fill("it broke");
      expect(await dialog.innerText()).toContain("Sign in to send a report.");
      expect(await button(page, "Send report").isDisabled()).toBe(true);
      expect(await dialog.getByTestId("telemetry-off").count()).toBe(0);
    });
  });
});
