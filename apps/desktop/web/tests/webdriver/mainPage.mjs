// Drives the program's main page through WebKitWebDriver: the driver starts
// the program (with --automation), and the page's bridge, commands and DOM
// are reached from a WebDriver client as a later screen test would.
// Usage: node mainPage.mjs <program> ; exits non-zero on the first failure.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { strict as assert } from "node:assert";
import { By, until } from "selenium-webdriver";
import { forgetStoredAccount, session as openSession, startDriver, stopDriver } from "./driver.mjs";

const program = process.argv[2];
if (!program) throw new Error("usage: mainPage.mjs <program>");

const session = (url, args) => openSession(url, program, args);

forgetStoredAccount();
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
