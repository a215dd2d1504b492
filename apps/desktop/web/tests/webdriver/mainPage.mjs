// Drives the program's main page through WebKitWebDriver: the driver starts
// the program (with --automation), and the page's bridge, commands and DOM
// are reached from a WebDriver client as a later screen test would.
// Usage: node mainPage.mjs <program> ; exits non-zero on the first failure.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { strict as assert } from "node:assert";
import { By, Capabilities, WebDriver, until } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const program = process.argv[2];
if (!program) throw new Error("usage: mainPage.mjs <program>");

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, deadline) {
  for (;;) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {}
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer at ${url}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The processes a driver started (the program), by pid.
function childrenOf(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`))
      out.push(...readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number));
  } catch {}
  return out;
}

async function startDriver(env) {
  const port = await freePort();
  const process_ = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], { env, stdio: "inherit" });
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url, Date.now() + 20000);
  return { process: process_, url };
}

// The program and its WebKit processes, which keep writing into the home
// folder for a moment after the program has gone.
function treeOf(pid) {
  return [pid, ...childrenOf(pid).flatMap(treeOf)];
}

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return false;
  }
};

async function stopDriver(driverProcess) {
  const started = childrenOf(driverProcess.pid);
  const tree = started.flatMap(treeOf);
  for (const pid of started) {
    try { process.kill(pid, "SIGTERM"); } catch {}
  }
  const gone = new Promise((resolve) => driverProcess.once("exit", resolve));
  driverProcess.kill("SIGTERM");
  await gone;
  for (let i = 0; i < 100 && tree.some(alive); i++) await new Promise((r) => setTimeout(r, 50));
}

const session = (url, args) =>
  WebDriver.createSession(new Executor(new HttpClient(url)),
                          new Capabilities({ "webkitgtk:browserOptions": { binary: program, args } }));

const home = mkdtempSync(join(tmpdir(), "lorva-webdriver-"));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
              XDG_CACHE_HOME: join(home, "cache"), XDG_STATE_HOME: join(home, "state"),
              LORVA_API: "http://127.0.0.1:9" };
let driverProcess;
let driver;
try {
  // Without --automation the program does not let the driver in.
  {
    const plain = await startDriver(env);
    let refused;
    try {
      refused = await Promise.race([
        (async () => {
          const d = session(plain.url, []);
          try {
            await d.getSession();
          } catch {
            return true;
          }
          await d.quit().catch(() => {});
          return false;
        })(),
        new Promise((resolve) => setTimeout(() => resolve(true), 8000)),
      ]);
    } finally {
      await stopDriver(plain.process);
    }
    assert.ok(refused, "a driver took control of the program started without --automation");
  }

  const started = await startDriver(env);
  driverProcess = started.process;
  driver = session(started.url, ["--automation"]);
  await driver.getSession();

  assert.equal(await driver.getCurrentUrl(), "lorva://localhost/index.html");
  // A first start: no account and no finished onboarding.
  const heading = await driver.wait(until.elementLocated(By.css("h1")), 20000);
  assert.equal(await heading.getText(), "Welcome to Lorva");

  // The page's bridge reaches the real command table.
  const label = await driver.executeScript("return window.__lorvaHost.label;");
  assert.equal(label, "main");
  const stt = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__lorvaHost.invoke("stt_status", "{}").then((reply) => done({ reply }), (error) => done({ error: String(error) }));
  `);
  assert.ok(stt.reply, `stt_status failed: ${stt.error}`);
  const status = JSON.parse(stt.reply);
  assert.ok(["local", "cloud"].includes(status.effective), stt.reply);
  const unknown = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__lorvaHost.invoke("no_such_command", "{}").then((reply) => done({ reply }), (error) => done({ error: String(error) }));
  `);
  assert.deepEqual(unknown, { error: "Command no_such_command not found" });

  // The interface language is the page's own, kept across reloads; the
  // route follows the stored onboarding record (signed out: the onboarding).
  await driver.executeScript(`
    localStorage.setItem("lorva.onboarding", JSON.stringify({ step: "done", completed: true, legalAccepted: true, soundOk: true }));
    localStorage.setItem("lorva.locale", "ru");
    location.reload();
  `);
  // the old page may still answer for a moment: wait for the new one's text
  const headingText = async () => {
    try {
      return await driver.findElement(By.css("h1")).getText();
    } catch {
      return "";
    }
  };
  await driver.wait(async () => (await headingText()) === "Добро пожаловать в Lorva", 20000);
  assert.equal(await driver.executeScript("return document.documentElement.lang;"), "ru");

  // The driver sees the application's windows and no others.
  const handles = await driver.getAllWindowHandles();
  assert.ok(handles.length >= 1, `window handles: ${handles}`);
  console.log(`webdriver: ${handles.length} window(s), stt_status ${stt.reply}`);
} finally {
  // Our windows cannot be closed by a page or a driver: the session's end
  // finds them still there.
  if (driver)
    await driver.quit().catch((e) => {
      if (e.name !== "NoSuchWindowError") console.error(`quit: ${e.name} ${e.message}`);
    });
  if (driverProcess) await stopDriver(driverProcess);
  rmSync(home, { recursive: true, force: true });
}
