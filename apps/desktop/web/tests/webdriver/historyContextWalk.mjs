// Walks the History and Meeting context screens of the program as a new
// user against the project's test service: a meeting recorded across a
// reload of the page, its Markdown export saved through the native save
// dialog (typed into with xdotool), first where it cannot be written, then
// under a name of the user's own and then under the suggested name in the
// user's documents folder, a preset saved from a template, and a file
// dragged from another window (the drag source program) onto the context
// files zone.
// Usage: node historyContextWalk.mjs <program> <test service> <drag source> ; exits non-zero on the first failure.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { strict as assert } from "node:assert";
import { By, until } from "selenium-webdriver";
import { asNewUser, invokeCommand, pageHelpers, recordSession, WAIT_MS, walkOnboarding } from "./newUser.mjs";

const [program, serviceProgram, dragSourceProgram] = process.argv.slice(2);
if (!program || !serviceProgram || !dragSourceProgram)
  throw new Error("usage: historyContextWalk.mjs <program> <test service> <drag source>");

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
// A search while windows come and go can fail: an empty answer then.
const windowsNamed = (name) => {
  try {
    return xdotool("search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  } catch {
    return [];
  }
};
const activeWindow = () => {
  try {
    return xdotool("getactivewindow");
  } catch {
    return "";
  }
};
const geometry = (id) => Object.fromEntries(
  xdotool("getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]),
);

// What the service recorded for a path, newest last.
async function received(service, path) {
  const res = await fetch(`${service.url()}/__control/requests?path=${encodeURIComponent(path)}`);
  assert.equal(res.status, 200);
  return res.json();
}

// Shows the drag source window offering the file; resolves with its place on the screen.
function startDragSource(file) {
  const child = spawn(dragSourceProgram, [file], { stdio: ["pipe", "pipe", "inherit"] });
  const place = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the drag source ended (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const at = /^at (-?\d+) (-?\d+) (\d+) (\d+)$/.exec(line);
      if (at) resolve({ x: Number(at[1]), y: Number(at[2]), width: Number(at[3]), height: Number(at[4]) });
    });
  });
  return { child, place };
}

let dragSource;
await asNewUser(program, serviceProgram, "lorva-history-walk-", async ({ driver, service, home }) => {
  const { press } = pageHelpers(driver);
  const css = (selector) => driver.wait(until.elementLocated(By.css(selector)), WAIT_MS, `nothing matched ${selector}`);

  await walkOnboarding(driver, service, "history@example.com");
  const heard = await recordSession(driver, { reload: true });
  console.log(`webdriver: recorded a meeting that heard "${heard}"; reloaded during it, the page showed it running`);

  // --- History: the Markdown export through the save dialog -------------
  const [mainWindow] = windowsNamed("^Lorva$");
  assert.ok(mainWindow, "the main window is not shown");
  await (await css("[data-screen=history]")).click();
  const item = await css("[data-meeting]");
  const meetingId = await item.getAttribute("data-meeting");
  await item.click();
  await css("[data-screen-view=history] [data-meeting][aria-current=true]");
  const translation = await driver.executeScript(
    'const box = document.querySelector("[data-screen-view=history] input[type=checkbox]"); return !!box && box.checked;',
  );
  const exports = join(home, "exports");
  mkdirSync(exports);
  // Exports the Markdown through the save dialog to the path (null: the
  // suggested name where the dialog opened), with `replace` answering the
  // dialog's question whether to replace what is there; resolves with the
  // toast that tells how it went.
  const exportTo = async (path, { replace = false } = {}) => {
    // an earlier toast must not count for this export
    for (const t of await driver.findElements(By.css("[role=status] button"))) await t.click().catch(() => {});
    await press("Export Markdown");
    // The save dialog is a window of the program's own that takes the focus.
    const dialogActive = () => {
      const active = activeWindow();
      return active && active !== mainWindow ? active : "";
    };
    const dialog = await driver.wait(async () => dialogActive() || (await pause(100), false), WAIT_MS, "no save dialog took the focus");
    assert.equal(xdotool("getwindowname", dialog), "Save MD file", "the save dialog is titled for what it saves");
    // The name field has the focus, the suggested name selected: a full path
    // replaces it. A slow build can map the dialog before its field takes
    // keys, so the typing is repeated while the dialog stays open.
    for (let attempt = 1; ; attempt++) {
      if (path !== null) {
        xdotool("key", "--clearmodifiers", "ctrl+a");
        xdotool("type", "--delay", "20", path);
      }
      xdotool("key", "Return");
      if (replace) {
        // the question is a window of its own, Replace its default button
        let asked = "";
        for (let i = 0; i < 100 && !asked; i++) {
          await pause(100);
          const active = activeWindow();
          if (active && active !== mainWindow && active !== dialog) asked = active;
        }
        if (asked) xdotool("key", "Return");
      }
      let closed = false;
      for (let i = 0; i < 100 && !closed; i++) {
        await pause(100);
        closed = dialogActive() !== dialog;
      }
      if (closed) break;
      assert.ok(attempt < 5, "the save dialog stayed open after the path was typed five times");
    }
    // The toast comes once the file is written, or tells why it was not.
    return driver.wait(async () => {
      for (const t of await driver.findElements(By.css("[role=status] button"))) {
        const [kind, said] = await Promise.all([t.getAttribute("data-kind"), t.getText()]).catch(() => ["", ""]);
        if (kind === "error" || said.startsWith("Exported ")) return { kind, said };
      }
      return false;
    }, WAIT_MS, "no toast after the save dialog closed");
  };

  // A link into a folder that does not exist: the dialog asks to replace it,
  // the writing fails, and the page says so.
  const unwritable = join(exports, "gone.md");
  symlinkSync(join(home, "no-such-folder", "gone.md"), unwritable);
  const failed = await exportTo(unwritable, { replace: true });
  assert.equal(failed.kind, "error", `a failed export said: ${failed.said}`);
  assert.match(failed.said, /gone\.md/);
  assert.ok(!existsSync(unwritable), "the unwritable export left a file");
  console.log(`webdriver: an export that could not be written said "${failed.said}"`);

  const saved = join(exports, "meeting.md");
  const toast = await exportTo(saved);
  assert.notEqual(toast.kind, "error", `the export failed: ${toast.said}`);
  // the toast names the file the user chose, not the suggested one
  assert.equal(toast.said, "Exported meeting.md");
  assert.ok(existsSync(saved), `${saved} was not written (toast: ${toast.said})`);
  const want = await invokeCommand(driver, "history_export", { id: meetingId, format: "md", translation });
  assert.ok(want.length > 0, "history_export gave an empty text");
  assert.ok(readFileSync(saved).equals(Buffer.from(want, "utf8")), "the saved file differs from history_export's text");
  console.log(`webdriver: the save dialog wrote ${Buffer.byteLength(want)} bytes equal to history_export's text`);

  // The suggested name as it stands: the dialog opened in the user's
  // documents folder (newUser.mjs names it in the XDG folders).
  const documents = join(home, "Documents");
  const suggested = await exportTo(null);
  assert.notEqual(suggested.kind, "error", `the export failed: ${suggested.said}`);
  const savedNames = readdirSync(documents);
  assert.equal(savedNames.length, 1, `the save dialog did not open in the documents folder: ${savedNames} (toast: ${suggested.said})`);
  assert.match(savedNames[0], /^lorva-.*\.md$/);
  assert.equal(suggested.said, `Exported ${savedNames[0]}`);
  assert.ok(readFileSync(join(documents, savedNames[0])).equals(Buffer.from(want, "utf8")), "the file in the documents folder differs");

  // --- Meeting context: a preset from a template ------------------------
  await (await css("[data-screen=context]")).click();
  await press("+ New preset");
  await (await css("[data-template=sales]")).click();
  await css("[data-unsaved]");
  await press("Save");
  const preset = await css("[data-preset]");
  const presetId = await preset.getAttribute("data-preset");
  await driver.wait(async () => (await driver.findElements(By.css("[data-unsaved]"))).length === 0, WAIT_MS, "the draft stayed unsaved");
  const posted = (await received(service, "/presets")).filter((r) => r.method === "POST");
  assert.equal(posted.length, 1, JSON.stringify(posted));
  assert.equal(JSON.parse(posted[0].body).name, "Sales demo");
  console.log(`webdriver: the preset "Sales demo" reached the service as ${presetId}`);

  // --- Meeting context: a dropped file ----------------------------------
  const notes = join(home, "notes.md");
  const content = "# Notes\n\nPrices go up in May.\n";
  writeFileSync(notes, content);
  dragSource = startDragSource(notes);
  const from = await dragSource.place;
  const zone = await css("[data-drop-zone]");
  const rect = await driver.executeScript(
    'arguments[0].scrollIntoView({ block: "center" }); const r = arguments[0].getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };',
    zone,
  );
  const view = geometry(mainWindow);
  const to = { x: Math.round(view.X + rect.x + rect.width / 2), y: Math.round(view.Y + rect.y + rect.height / 2) };
  const start = { x: from.x + Math.round(from.width / 2), y: from.y + Math.round(from.height / 2) };
  const moveTo = async (x, y) => {
    xdotool("mousemove", String(Math.round(x)), String(Math.round(y)));
    await pause(50);
  };
  // Small steps (past the drag threshold first), pausing so that each
  // window sees the pointer go by; released over the zone, or back over
  // the drag source (no drop target there: the drag is cancelled).
  const drag = async (drop) => {
    await moveTo(start.x, start.y);
    await pause(200);
    xdotool("mousedown", "1");
    for (let i = 1; i <= 20; i++) await moveTo(start.x + ((to.x - start.x) * i) / 20, start.y + ((to.y - start.y) * i) / 20);
    await pause(300);
    await moveTo(to.x + 2, to.y + 2);
    await pause(300);
    if (!drop) {
      for (let i = 19; i >= 0; i--) await moveTo(start.x + ((to.x - start.x) * i) / 20, start.y + ((to.y - start.y) * i) / 20);
      await pause(300);
    }
    xdotool("mouseup", "1");
  };
  // Crossing the window is no drop: nothing is uploaded for it (counted below).
  await drag(false);
  await pause(1000);
  assert.equal((await driver.findElements(By.css("[data-file]"))).length, 0, "a drag that was not dropped showed a file");
  await drag(true);
  const file = `[data-file="notes.md"]`;
  await css(file);
  await driver.wait(
    async () => (await driver.findElements(By.css(`${file} [data-status=ready]`))).length === 1,
    WAIT_MS,
    "the dropped file did not turn ready",
  );
  const uploads = (await received(service, `/presets/${presetId}/files`)).filter((r) => r.method === "POST");
  assert.equal(uploads.length, 1, `uploads: ${uploads.length}`);
  assert.ok(Buffer.from(uploads[0].body_b64, "base64").includes(Buffer.from(content)), "the upload lacks the file's content");
  assert.equal((await driver.findElements(By.css("[data-file]"))).length, 1);
  console.log("webdriver: the dropped notes.md reached the service and shows as ready");
}).finally(() => {
  if (dragSource) {
    dragSource.child.stdin.end();
    dragSource.child.kill("SIGTERM");
  }
});
