import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ARTIFACTS, base, installFakeShell, sent, withContext } from "./fixture";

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
        // the page's own clock: when the link was made and when it was let go
        URL.createObjectURL = (b: Blob) => (w.blobs.push({ type: b.type, made: Date.now(), revoked: false }), create(b));
        URL.revokeObjectURL = (u: string) => (Object.assign(w.blobs.at(-1), { revoked: true, after: Date.now() - w.blobs.at(-1).made }), revoke(u));
      });
      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export Markdown" }).click()]);
      const startedAt = await page.evaluate(() => (window as any).__lorvaMock.meetings[0].startedAt);
      const stamp = new Date(startedAt).toISOString().slice(0, 16).replace(/[T:]/g, "-");
      expect(download.suggestedFilename()).toBe(`lorva-${stamp}.md`);
      const snapshot = await page.evaluate(() => (window as any).__lorvaMock.answer("history_export", { id: "mock-1", format: "md", translation: true }));
      const chunks: Buffer[] = [];
      for await (const c of await download.createReadStream()) chunks.push(c as Buffer);
      expect(Buffer.concat(chunks).toString("utf8")).toBe(snapshot);
      // A loaded machine may take longer than the second to hand the file
      // over, so the hold is read from the page's clock, not from the order.
      await page.clock.runFor(1_000);
      expect(await page.evaluate(() => (window as any).blobs)).toEqual([
        { type: "text/markdown;charset=utf-8", made: expect.any(Number), revoked: true, after: expect.any(Number) },
      ]);
      expect(await page.evaluate(() => (window as any).blobs[0].after)).toBeGreaterThanOrEqual(1_000);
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
      expect(await page.locator("[data-kind]").allTextContents()).toContain("Meeting deleted");

      await page.getByRole("button", { name: "Clear history" }).click();
      await expect.poll(() => page.getByText("No meetings yet").count()).toBe(2);
      expect(await page.locator("[data-kind]").allTextContents()).toContain("History cleared");
      expect(await page.getByRole("button", { name: "Clear history" }).count()).toBe(0);
    });
  });
});

describe("meeting context screen on the mock", () => {
  it("saves a preset from a template and uploads dropped documents", async () => {
    await withContext(async (ctx) => {
      const page = await openApp(ctx);
      await nav(page, "Context");
      await page.getByRole("button", { name: "+ New preset" }).click();
      await page.screenshot({ path: `${ARTIFACTS}context-templates.png`, animations: "disabled" });
      await page.locator("[data-template=investor]").click();
      expect(await page.locator("[data-unsaved]").textContent()).toBe("Unsaved changes");
      expect(await page.getByLabel("Term", { exact: true }).evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(["burn", "runway"]);
      expect(await page.getByText("Save the preset first, then add documents.").count()).toBe(1);
      const goal = page.getByLabel("Goal of the call");
      await goal.fill("g".repeat(600));
      expect((await goal.inputValue()).length).toBe(500);
      expect(await page.getByText("500 / 500").count()).toBe(1);
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await expect.poll(() => page.locator("[data-preset]").allTextContents()).toEqual(["Investor call"]);
      await expect.poll(() => page.locator("[data-unsaved]").count()).toBe(0);
      expect(await page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);
      const role = page.getByLabel("Your role");
      await role.fill("Founder / CEO!");
      expect(await page.locator("[data-unsaved]").count()).toBe(1);
      await role.fill("Founder / CEO");
      expect(await page.locator("[data-unsaved]").count()).toBe(0);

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

// The shell's file operations beside the fake shell: dialogs answer what the
// test put into `__files.answer`, writes fail with `__files.writeError` when
// set, and every call is recorded.
async function addFileOps(ctx: BrowserContext): Promise<void> {
  await ctx.addInitScript(() => {
    if (window.top !== window) return;
    const files = { answer: "null", writeError: "", dialogs: [] as unknown[], writes: [] as unknown[] };
    (window as any).__files = files;
    Object.assign((window as any).__lorvaHost, {
      openDialog: (o: string) => (files.dialogs.push({ open: JSON.parse(o) }), Promise.resolve(files.answer)),
      saveDialog: (o: string) => (files.dialogs.push({ save: JSON.parse(o) }), Promise.resolve(files.answer)),
      writeTextFile: (path: string, text: string) => {
        files.writes.push({ path, text });
        return files.writeError ? Promise.reject(files.writeError) : Promise.resolve();
      },
    });
  });
}

const HOME_REPLIES = {
  list_audio_devices: { inputs: [], outputs: [] },
  permissions_status: { microphone: "granted", systemAudio: "granted" },
  stt_status: { mode: "auto", effective: "cloud", reason: "not_apple_silicon", supported: true, appleSilicon: false, ramBytes: 0 },
  engine_state: "idle",
};

/** Commands the shell refuses with the text given, from the page's first script on (`__refusals`, changeable). */
async function addRefusals(ctx: BrowserContext, refusals: Record<string, string>): Promise<void> {
  await ctx.addInitScript((r) => {
    if (window.top !== window) return;
    const host = (window as any).__lorvaHost;
    const invoke = host.invoke;
    (window as any).__refusals = r;
    host.invoke = (cmd: string, args: string) => {
      const refusal = (window as any).__refusals[cmd];
      return refusal === undefined ? invoke(cmd, args) : Promise.reject(refusal);
    };
  }, refusals);
}

async function openInShell(ctx: BrowserContext, replies: Record<string, unknown>, refusals: Record<string, string> = {}): Promise<Page> {
  await installFakeShell(ctx, {
    label: "main",
    storage: { "lorva.onboarding": DONE },
    // The Session screen opens first and asks for these.
    replies: { get_settings: {}, get_me: ACCOUNT, presets_list: [], ...HOME_REPLIES, ...replies },
  });
  await addFileOps(ctx);
  await addRefusals(ctx, refusals);
  const page = await ctx.newPage();
  await page.goto(INDEX);
  await page.waitForFunction(() => document.querySelector("nav"));
  return page;
}

const files = (page: Page) => page.evaluate(() => {
  const f = (window as any).__files;
  return { dialogs: f.dialogs, writes: f.writes };
});
const setAnswer = (page: Page, answer: unknown) => page.evaluate((a) => ((window as any).__files.answer = JSON.stringify(a)), answer);

describe("a page loaded while a session runs", () => {
  it("asks the engine's state: Session and Live offer Stop", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { engine_state: "listening", stop_session: null });
      await expect.poll(() => page.getByRole("button", { name: /^Listening .* Stop$/ }).count()).toBe(1);
      await nav(page, "Live");
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await expect.poll(() => sent(page, "stop_session")).toEqual([{}]);
    });
  });
});

describe("presets inside the shell", () => {
  it("are loaded for the account that signs in, not only when the page opens", async () => {
    await withContext(async (ctx) => {
      await installFakeShell(ctx, {
        label: "main",
        storage: { "lorva.onboarding": DONE },
        replies: { get_settings: {}, get_me: null, presets_list: [], history_list: [], auth_request_code: null, ...HOME_REPLIES },
      });
      const page = await ctx.newPage();
      await page.goto(INDEX);
      await page.getByLabel("E-mail").fill("ada@example.com");
      // signed in, the service has this account's presets
      await page.evaluate((me) => Object.assign((window as any).__shell.replies, { auth_verify: me, presets_list: [{ id: "p1", name: "Board" }] }), ACCOUNT);
      await page.getByRole("button", { name: "Send code", exact: true }).click();
      await page.getByLabel("Code from the e-mail").fill("424242");
      await page.getByRole("button", { name: "Sign in", exact: true }).click();
      await expect.poll(() => page.getByTestId("preset-chips").locator("button").allTextContents()).toEqual(["No context", "Board", "New preset"]);
    });
  });
});

describe("a meeting's summary inside the shell", () => {
  it("loads the account again: the sidebar counts the meeting's minutes", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { history_list: [] });
      const account = page.getByTestId("account");
      await expect.poll(() => account.textContent()).toContain("12 min used");
      await page.evaluate((me) => {
        const shell = (window as any).__shell;
        shell.replies.get_me = me;
        shell.fire("summary", { meetingId: "m1", summary: "# Done" });
      }, { ...ACCOUNT, minutesUsed: 31 });
      await expect.poll(() => account.textContent()).toContain("31 min used");
    });
  });
});

describe("history and context inside the shell", () => {
  const brief = { id: "m1", startedAt: "2026-03-09T14:05:59Z", endedAt: null, durationSec: 60, langs: { source: "", target: "ru" }, presetName: "", summary: "", firstLine: "" };
  const TEXT = "# Встреча\n\nÜber – “quotes” ✓\n";

  it("saves an export through the save dialog under the chosen name, nothing when cancelled, and says when it fails", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, {
        history_list: [brief],
        history_get: { ...brief, utterances: [], suggestions: [] },
        history_export: TEXT,
      });
      await nav(page, "History");
      const exportMd = page.getByRole("button", { name: "Export Markdown" });
      await exportMd.waitFor();
      const dialog = { save: { defaultPath: "lorva-2026-03-09-14-05.md", filters: [{ name: "MD", extensions: ["md"] }] } };

      await exportMd.click();
      await expect.poll(async () => (await files(page)).dialogs).toEqual([dialog]);
      expect(await sent(page, "history_export")).toEqual([{ id: "m1", format: "md", translation: false }]);

      await setAnswer(page, "/home/ada/board call.md");
      await exportMd.click();
      await expect.poll(async () => (await files(page)).writes).toEqual([{ path: "/home/ada/board call.md", text: TEXT }]);
      await expect.poll(() => page.locator("[data-kind]").allTextContents()).toEqual(["Exported board call.md"]);

      await setAnswer(page, "/media/ro/board call.md");
      await page.evaluate(() => ((window as any).__files.writeError = "cannot write /media/ro/board call.md"));
      await exportMd.click();
      await expect.poll(() => page.locator('[data-kind="error"]').allTextContents()).toEqual(["Error: cannot write /media/ro/board call.md"]);
    });
  });

  it("says when the presets could not be loaded, and words the service's refusals for people", async () => {
    await withContext(async (ctx) => {
      const notFound = (path: string) => `${path}: http 404: {"error":"not found"}`;
      const page = await openInShell(ctx, { files_list: [], history_list: [] }, {
        presets_list: notFound("GET /presets"),
        presets_save: notFound("POST /presets"),
      });
      await nav(page, "Context");
      const alert = page.getByRole("alert");
      await expect.poll(() => alert.textContent()).toContain("Your presets could not be loaded. The server refused the request (error 404).");
      expect(await page.getByText("No presets yet").count()).toBe(0);

      await page.evaluate(() => {
        delete (window as any).__refusals.presets_list;
        (window as any).__shell.replies.presets_list = [{ id: "p1", name: "Board" }];
      });
      await page.getByRole("button", { name: "Try again" }).click();
      await expect.poll(() => page.locator("[data-preset]").allTextContents()).toEqual(["Board"]);
      expect(await page.getByRole("alert").count()).toBe(0);

      await page.getByRole("button", { name: "+ New preset" }).click();
      await page.locator("[data-template=sales]").click();
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await expect.poll(() => page.locator('[data-kind="error"]').allTextContents()).toEqual(["Error: The server refused the request (error 404)."]);
    });
  });

  it("asks before unsaved edits of a preset are dropped, and keeps them unless told to discard", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { presets_list: [{ id: "p1", name: "Board", role: "CEO" }], files_list: [], history_list: [] });
      // each question is answered with the next of `answers`: true discards
      const asked: string[] = [];
      const answers: boolean[] = [];
      page.on("dialog", (d) => {
        asked.push(d.message());
        void (answers.shift() ? d.accept() : d.dismiss());
      });
      const QUESTION = "Discard the unsaved changes to “Board”?";
      const role = page.getByLabel("Your role");
      const screen = () => page.locator("[data-screen-view]").getAttribute("data-screen-view");
      await nav(page, "Context");
      await expect.poll(() => role.inputValue()).toBe("CEO");

      // nothing to lose: no question
      await page.locator("[data-preset=p1]").click();
      await role.fill("CFO");
      answers.push(false);
      await page.locator("[data-preset=p1]").click();
      await expect.poll(() => asked).toEqual([QUESTION]);
      expect(await role.inputValue()).toBe("CFO");

      answers.push(false);
      await nav(page, "Session");
      await expect.poll(() => asked.length).toBe(2);
      answers.push(false);
      await page.getByRole("button", { name: "+ New preset" }).click();
      await expect.poll(() => asked.length).toBe(3);
      expect([await screen(), await role.inputValue(), await page.locator("[data-unsaved]").count()]).toEqual(["context", "CFO", 1]);

      answers.push(true);
      await page.locator("[data-preset=p1]").click();
      await expect.poll(() => role.inputValue()).toBe("CEO");
      expect(await page.locator("[data-unsaved]").count()).toBe(0);

      await role.fill("CFO");
      answers.push(true);
      await nav(page, "Session");
      await expect.poll(() => screen()).toBe("home");
      expect(asked).toEqual(Array(5).fill(QUESTION));
      await nav(page, "Context");
      await expect.poll(() => role.inputValue()).toBe("CEO");
      await nav(page, "Session");
      await expect.poll(() => screen()).toBe("home");
      expect(asked).toHaveLength(5);
    });
  });

  it("keeps what is typed into a preset while its save is under way", async () => {
    await withContext(async (ctx) => {
      const page = await openInShell(ctx, { presets_list: [{ id: "p1", name: "Board", role: "CEO" }], files_list: [], history_list: [] });
      // the shell holds the save's answer until the test releases it, then echoes the preset
      await page.evaluate(() => {
        const host = (window as any).__lorvaHost;
        const invoke = host.invoke;
        host.invoke = (cmd: string, args: string) =>
          cmd !== "presets_save"
            ? invoke(cmd, args)
            : new Promise((answer) => ((window as any).__release = () => answer(JSON.stringify(JSON.parse(args).preset))));
      });
      await nav(page, "Context");
      const role = page.getByLabel("Your role");
      await expect.poll(() => role.inputValue()).toBe("CEO");
      await role.fill("CFO");
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await page.waitForFunction(() => "__release" in window);
      await page.getByLabel("Goal of the call").fill("Close the round");
      await page.evaluate(() => (window as any).__release());
      await expect.poll(() => page.locator("[data-kind]").allTextContents()).toContain("Preset saved");
      expect([await role.inputValue(), await page.getByLabel("Goal of the call").inputValue()]).toEqual(["CFO", "Close the round"]);
      expect(await page.locator("[data-unsaved]").count()).toBe(1);
      expect(await page.getByRole("button", { name: "Save", exact: true }).isEnabled()).toBe(true);
    });
  });

  it("uploads only what fits of a drop on the window, and opens the dialog for documents", async () => {
    await withContext(async (ctx) => {
      const eight = Array.from({ length: 8 }, (_, i) => ({ id: `f${i}`, filename: `f${i}.pdf`, mime: "application/pdf", size: 2048, status: "ready" }));
      const page = await openInShell(ctx, {
        presets_list: [{ id: "p1", name: "Board" }],
        files_list: eight,
        files_upload: { id: "n1", filename: "a.md", mime: "text/markdown", size: 10, status: "ready" },
      });
      await nav(page, "Context");
      await expect.poll(() => page.locator("[data-file]").count()).toBe(8);
      await page.evaluate(() => (window as any).__shell.fire("lorva://drag-drop", { paths: ["/d/a.md", "/d/b.md", "/d/c.md", "/d/d.md", "/d/e.md"] }));
      await expect.poll(() => sent(page, "files_upload")).toEqual([
        { presetId: "p1", path: "/d/a.md" },
        { presetId: "p1", path: "/d/b.md" },
      ]);

      // a name typed into the dialog passes its filter
      await setAnswer(page, ["/d/data.bin"]);
      await page.getByRole("button", { name: "Choose files" }).click();
      await expect.poll(async () => (await files(page)).dialogs).toEqual([
        { open: { title: "Choose documents for the preset", multiple: true, filters: [{ name: "Documents", extensions: ["pdf", "docx", "txt", "md", "csv"] }] } },
      ]);
      await expect.poll(() => page.locator('[data-kind="error"]').allTextContents()).toEqual([
        "Not added: data.bin. Only pdf, docx, txt, md, csv files are accepted.",
      ]);
      expect(await sent(page, "files_upload")).toHaveLength(2);
    });
  });
});
