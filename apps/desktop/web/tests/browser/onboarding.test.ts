import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, installFakeShell, sent, withContext } from "./fixture";

const INDEX = `${base}/index.html`;
const ACCOUNT = { email: "ada@example.com", plan: "free", minutesUsed: 3, minutesLimit: 40, periodEnd: "" };

async function seed(ctx: BrowserContext, values: Record<string, unknown>): Promise<void> {
  await ctx.addInitScript((v) => {
    if (window.top !== window) return;
    for (const [k, x] of Object.entries(v)) localStorage.setItem(k, JSON.stringify(x));
  }, values);
}

const counter = (page: Page) => page.getByTestId("step-counter").textContent();
const heading = (page: Page) => page.locator("h1").first().textContent();
const shot = (page: Page, name: string) => page.screenshot({ path: `${ARTIFACTS}${name}.png`, animations: "disabled", fullPage: true });
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

async function signIn(page: Page): Promise<void> {
  await page.getByLabel("E-mail").fill("ada@example.com");
  await button(page, "Send code").click();
  await expect.poll(() => counter(page)).toBe("Step 2 of 8");
  await page.getByLabel("Code from the e-mail").fill("424242");
  await button(page, "Sign in").click();
}

describe("onboarding on the mock", () => {
  it("walks from the e-mail to the Session screen", async () => {
    await withContext(async (ctx) => {
      const page = await ctx.newPage();
      await page.clock.install();
      await page.goto(INDEX);
      await expect.poll(() => counter(page)).toBe("Step 1 of 8");
      expect(await page.evaluate(() => document.activeElement?.id)).toBe("signin-email");
      await page.getByLabel("E-mail").fill(" ada@example.com");
      await button(page, "Send code").click();
      expect(await page.getByRole("alert").textContent()).toBe("Enter a valid email.");
      await shot(page, "onboarding-1-signin");

      await page.getByLabel("E-mail").fill("ada@example.com");
      await button(page, "Send code").click();
      await expect.poll(() => counter(page)).toBe("Step 2 of 8");
      expect(await page.getByText("mock: 424242").count()).toBe(1);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe("signin-code");
      await shot(page, "onboarding-2-code");
      await page.getByLabel("Code from the e-mail").fill("000000");
      await button(page, "Sign in").click();
      await expect.poll(() => page.getByRole("alert").textContent()).toBe("That code didn't work. Check the email or request a new one.");
      await page.getByLabel("Code from the e-mail").fill("424242");
      await button(page, "Sign in").click();
      await expect.poll(() => counter(page)).toBe("Step 3 of 8");
      await shot(page, "onboarding-3-languages");

      // back from the languages asks for a fresh sign-in, even with an account
      await button(page, "Back").click();
      await expect.poll(() => heading(page)).toBe("Welcome to Lorva");
      expect(await counter(page)).toBe("Step 1 of 8");
      await signIn(page);
      await expect.poll(() => counter(page)).toBe("Step 3 of 8");

      await button(page, "Continue").click();
      await expect.poll(() => counter(page)).toBe("Step 4 of 8");
      await expect.poll(() => page.getByRole("button", { name: /^In the cloud/ }).getAttribute("aria-pressed")).toBe("true");
      await shot(page, "onboarding-4-privacy");
      await button(page, "Continue").click();

      await expect.poll(() => counter(page)).toBe("Step 5 of 8");
      await expect.poll(() => page.getByTestId("permission-state").allTextContents()).toEqual(["Allowed", "Not allowed"]);
      expect(await button(page, "Continue").isDisabled()).toBe(true);
      expect(await button(page, "Continue without system audio").count()).toBe(1);
      await page.reload();
      await expect.poll(() => page.getByTestId("permission-state").allTextContents()).toEqual(["Allowed", "Not allowed"]);
      await page.getByRole("region", { name: "System audio" }).getByRole("button", { name: "Open sound settings" }).click();
      expect(await page.getByText("Without system audio Lorva only hears you.").count()).toBe(1);
      await page.clock.runFor(4_000);
      await page.clock.runFor(2_000);
      await expect.poll(() => page.getByTestId("permission-state").allTextContents()).toEqual(["Allowed", "Allowed"]);
      expect(await button(page, "Continue without system audio").count()).toBe(0);
      await shot(page, "onboarding-5-permissions");
      await button(page, "Continue").click();

      await expect.poll(() => counter(page)).toBe("Step 6 of 8");
      expect(await button(page, "Skip").count()).toBe(1);
      await button(page, "▶").click();
      await expect.poll(() => page.getByTestId("sound-state").textContent()).toBe("Listening…");
      await page.clock.runFor(2_600);
      await expect.poll(() => page.getByTestId("sound-state").textContent()).toBe("Lorva hears the call");
      expect(await page.getByTestId("sound-heard").textContent()).toContain("Thanks for joining — let's start with a quick intro.");
      await shot(page, "onboarding-6-sound");
      await button(page, "Continue").click();

      await expect.poll(() => counter(page)).toBe("Step 7 of 8");
      await shot(page, "onboarding-7-hotkeys");
      await button(page, "Continue").click();
      await expect.poll(() => counter(page)).toBe("Step 8 of 8");
      await shot(page, "onboarding-8-done");
      await button(page, "Go to the session screen").click();

      await expect.poll(() => heading(page)).toBe("Before your first call");
      await page.reload();
      await expect.poll(() => heading(page)).toBe("Before your first call");
      expect(await button(page, "Agree and continue").isDisabled()).toBe(true);
      await page.getByText("I will let people know").click();
      await shot(page, "onboarding-consent");
      await button(page, "Agree and continue").click();
      await expect.poll(() => heading(page)).toBe("Session");
      const record = await page.evaluate(() => JSON.parse(localStorage.getItem("lorva.onboarding")!));
      expect(record).toEqual({ step: "done", completed: true, legalAccepted: true, soundOk: true });
      await shot(page, "session-after-onboarding");
    });
  });

  it("keeps the saved step through an offline start", async () => {
    await withContext(async (ctx) => {
      await seed(ctx, { "lorva.onboarding": { step: "sound", completed: false, legalAccepted: false, soundOk: false }, "lorva.mock.me": ACCOUNT });
      const page = await ctx.newPage();
      await page.goto(`${INDEX}?offline`);
      await expect.poll(() => heading(page)).toBe("Welcome to Lorva");
      await shot(page, "onboarding-offline");
      expect(await page.evaluate(() => JSON.parse(localStorage.getItem("lorva.onboarding")!).step)).toBe("sound");
      await page.goto(INDEX);
      await expect.poll(() => counter(page)).toBe("Step 6 of 8");
    });
  });
});

const SHELL_REPLIES = {
  get_settings: {},
  get_me: ACCOUNT,
  presets_list: [],
  history_list: [],
  list_audio_devices: { inputs: [], outputs: [{ id: "out-1", name: "Speakers", isDefault: true }] },
  permissions_status: { microphone: "granted", systemAudio: "granted" },
  stt_status: { mode: "auto", effective: "cloud", reason: "not_apple_silicon", supported: true, appleSilicon: false, ramBytes: 0 },
  engine_state: "idle",
  audio_test_stop: null,
  set_stealth: null,
};

/** The main page inside a fake shell (top frame only), with the given onboarding record and a clock. */
async function openInShell(ctx: BrowserContext, record: Record<string, unknown>): Promise<Page> {
  await installFakeShell(ctx, { label: "main", storage: { "lorva.onboarding": record }, replies: SHELL_REPLIES });
  const page = await ctx.newPage();
  await page.clock.install();
  await page.goto(INDEX);
  return page;
}

describe("onboarding and screens inside the shell", () => {
  it("sends a new code from the code step, as its texts promise", async () => {
    await withContext(async (ctx) => {
      await installFakeShell(ctx, { label: "main", replies: { ...SHELL_REPLIES, get_me: null, auth_request_code: null } });
      const page = await ctx.newPage();
      await page.goto(INDEX);
      await page.getByLabel("E-mail").fill("ada@example.com");
      await button(page, "Send code").click();
      await expect.poll(() => counter(page)).toBe("Step 2 of 8");
      expect(await page.getByText("Didn’t get it? Check the spam folder or send a new code.").count()).toBe(1);
      await page.getByLabel("Code from the e-mail").fill("1234");
      await button(page, "Send a new code").click();
      await expect.poll(() => sent(page, "auth_request_code")).toEqual([{ email: "ada@example.com" }, { email: "ada@example.com" }]);
      await expect.poll(() => page.locator("[data-kind]").allTextContents()).toEqual(["We sent a new code to ada@example.com."]);
      expect([await counter(page), await page.getByLabel("Code from the e-mail").inputValue()]).toEqual(["Step 2 of 8", ""]);
    });
  });

  it("stops the sound test on leaving and plays the shortcut demo without reaching the shell from its frame", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { step: "sound", completed: false, legalAccepted: false, soundOk: false });
      await expect.poll(() => counter(page)).toBe("Step 6 of 8");
      await button(page, "Skip").click();
      await expect.poll(() => counter(page)).toBe("Step 7 of 8");
      // leaving the sound step stops its test
      expect(await sent(page, "audio_test_stop")).toEqual([{}]);
      const before = (await page.evaluate(() => (window as any).__shell.calls.length)) as number;
      await button(page, "Show the overlay").click();
      const demo = page.frameLocator('iframe[title="overlay demo"]');
      await demo.locator(".ov-root").waitFor();
      await page.clock.runFor(12_000);
      await expect.poll(() => demo.locator("[data-line]").count()).toBeGreaterThan(1);
      expect(await page.evaluate(() => (window as any).__shell.calls.length)).toBe(before);
      await shot(page, "onboarding-7-hotkeys-demo");

      await button(page, "Continue").click();
      await button(page, "Go to the session screen").click();
      await page.getByText("I will let people know").click();
      await button(page, "Agree and continue").click();
      await expect.poll(() => page.getByTestId("engine-state").textContent()).toBe("Ready");
      expect(await page.evaluate(() => "__lorvaMock" in window)).toBe(false);
    });
  });

  it("turns the stealth switch back off when the shell refuses it", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { step: "done", completed: true, legalAccepted: true, soundOk: true });
      await expect.poll(() => heading(page)).toBe("Session");
      await page.evaluate(() => {
        const w = window as any;
        const h = w.__lorvaHost;
        const invoke = h.invoke.bind(h);
        h.invoke = (cmd: string, args: string) =>
          cmd === "set_stealth" ? Promise.reject("stealth: not supported on this desktop") : invoke(cmd, args);
        w.__shell.fire("state", { state: "listening" });
      });
      await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Live" }).click();
      const stealth = page.getByRole("switch", { name: "Stealth" });
      await stealth.click();
      await expect.poll(() => page.getByRole("status").textContent()).toBe("Error: stealth: not supported on this desktop");
      expect(await stealth.getAttribute("aria-checked")).toBe("false");
      await shot(page, "live-stealth-refused");
    });
  });
});
