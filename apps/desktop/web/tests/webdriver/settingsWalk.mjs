// Walks the Settings screen of the program as a new user against the
// project's test service: the runtime facts, a provider key kept in the
// system keyring and at the service and then deleted from both, problem
// reports up to the service's hourly limit, a report the service refuses
// (the dialog readable and its buttons in the window; a screenshot of it is
// kept), the Session screen opening at its top after Settings was scrolled
// to its bottom, and signing out.
// Usage: node settingsWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { strict as assert } from "node:assert";
import { By } from "selenium-webdriver";
import { forgetKeyringItems } from "./driver.mjs";
import { asNewUser, pageHelpers, signIn, WAIT_MS } from "./newUser.mjs";

const [program, serviceProgram] = process.argv.slice(2);
if (!program || !serviceProgram) throw new Error("usage: settingsWalk.mjs <program> <test service>");
const EMAIL = "settings-walk@example.com";
const PROVIDER = "openai";
const KEY = `sk-walk-${process.pid}-4821`;
const KEYRING_SERVICE = "me.lorva.desktop.byok";

/** The provider's key in the system keyring, or none. */
function keyringKey(provider) {
  const r = spawnSync("secret-tool", ["lookup", "service", KEYRING_SERVICE, "account", provider], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
}

async function control(service, method, path, body) {
  const res = await fetch(`${service.url()}/__control/${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body && JSON.stringify(body),
  });
  assert.ok(res.ok, `control ${path}: ${res.status}`);
  return res.json();
}

/** The providers the service keeps a key of for the account. */
async function serviceKeys(service) {
  const { access } = await control(service, "POST", "auth/session", { email: EMAIL });
  const res = await fetch(`${service.url()}/byok/keys`, { headers: { authorization: `Bearer ${access}` } });
  assert.equal(res.status, 200);
  return (await res.json()).keys.map((k) => k.provider);
}

// a key an earlier, failed run left behind would already show as stored
forgetKeyringItems("service", KEYRING_SERVICE, "account", PROVIDER);

await asNewUser(program, serviceProgram, "lorva-settings-walk-", async ({ driver, service }) => {
  const { text, waitText, press } = pageHelpers(driver);
  await signIn(driver, service, EMAIL);
  // the rest of the onboarding is the other walk's: mark it done and reload
  await driver.executeScript(
    'localStorage.setItem("lorva.onboarding", JSON.stringify({step: "done", completed: true, legalAccepted: true, soundOk: true}));',
  );
  await driver.navigate().refresh();
  await waitText("h1", "Session");
  await press("Settings", await driver.findElement(By.css("nav[aria-label=Main]")));
  await waitText("h1", "Settings");

  const about = await text("#s-about");
  assert.match(about, /0\.1\.4/);
  assert.match(about, /GTK · WebKitGTK/);
  console.log("webdriver: About reads 0.1.4 inside GTK · WebKitGTK");

  // a provider key: stored in the keyring and at the service, then deleted from both
  assert.equal(keyringKey(PROVIDER), null, "the keyring still holds a key");
  const row = await driver.findElement(By.css(`[data-provider=${PROVIDER}]`));
  const status = `[data-provider=${PROVIDER}] [data-testid=key-status]`;
  await press("Add key", row);
  await driver.findElement(By.css(`input[aria-label="${PROVIDER} Paste the API key"]`)).sendKeys(KEY);
  await press("Save key", row);
  await driver.wait(async () => /^Ends in \S*4821 · On the server · On this computer$/.test(await text(status)), WAIT_MS, "the key never showed");
  assert.equal(keyringKey(PROVIDER), KEY);
  assert.deepEqual(await serviceKeys(service), [PROVIDER]);
  const received = (await control(service, "GET", "byok")).received;
  assert.deepEqual(received.at(-1), { provider: PROVIDER, ok: true, key: KEY });
  console.log(`webdriver: the ${PROVIDER} key is in the keyring and at the service`);

  await press("Delete", row);
  await driver.wait(async () => {
    try {
      await driver.switchTo().alert().accept();
      return true;
    } catch {
      return false;
    }
  }, WAIT_MS, "no confirmation was asked");
  await waitText(status, "Not set");
  assert.equal(keyringKey(PROVIDER), null);
  assert.deepEqual(await serviceKeys(service), []);
  console.log("webdriver: deleting the key removed it from both");

  // problem reports: five tickets, then the hourly limit
  const dialog = "[role=dialog]";
  for (let i = 1; i <= 6; i++) {
    await press("Report a problem", await driver.findElement(By.css("#s-support")));
    await driver.wait(async () => (await driver.findElements(By.id("report-what"))).length === 1, WAIT_MS, "the dialog did not open");
    await driver.findElement(By.id("report-what")).sendKeys(`settings walk report ${i}`);
    await press("Send report");
    const want = i < 6 ? /Ticket \S+/ : /Too many reports in the last hour/;
    await driver.wait(async () => want.test(await text(dialog)), WAIT_MS, `report ${i} got no answer`);
    await press("Close");
  }
  const tickets = await control(service, "GET", `requests?path=${encodeURIComponent("/support/tickets")}`);
  assert.equal(tickets.length, 6);
  assert.match(tickets[0].body, /settings walk report 1/);
  console.log("webdriver: five reports became tickets, the sixth was rate-limited");

  // a report the service fails: the dialog shows why, over the page, in the window
  await control(service, "POST", "routes", { method: "POST", path: "/support/tickets", status: 500, body: '{"error":"internal"}', times: 1 });
  await press("Report a problem", await driver.findElement(By.css("#s-support")));
  await driver.wait(async () => (await driver.findElements(By.id("report-what"))).length === 1, WAIT_MS, "the dialog did not open");
  await driver.findElement(By.id("report-what")).sendKeys("The translation stopped after ten minutes.");
  await driver.findElement(By.id("report-doing")).sendKeys("A call with the bank.");
  await press("Send report");
  await driver.wait(async () => /The report was not sent/.test(await text(dialog)), WAIT_MS, "the failed send said nothing");
  await driver.wait(async () => (await driver.findElements(By.xpath('//*[@role="dialog"]//button[normalize-space()="Send report"]'))).length === 1, WAIT_MS);
  const shot = new URL("../../test-artifacts/", import.meta.url).pathname;
  mkdirSync(shot, { recursive: true });
  writeFileSync(`${shot}webdriver-report-failed.png`, Buffer.from(await driver.takeScreenshot(), "base64"));
  const look = await driver.executeScript(`
    const d = document.querySelector("[role=dialog]");
    const fill = getComputedStyle(d).backgroundColor.match(/[0-9.]+/g).map(Number);
    const inWindow = (e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth; };
    return {
      alpha: fill.length === 4 ? fill[3] : 1,
      dialog: inWindow(d),
      buttons: [...d.querySelectorAll("button")].filter((b) => /^(Cancel|Send report)$/.test(b.textContent.trim())).map(inWindow),
    };`);
  assert.deepEqual(look, { alpha: 1, dialog: true, buttons: [true, true] }, `the dialog after a failed send: ${JSON.stringify(look)}`);
  await press("Cancel");
  console.log("webdriver: a refused report shows its error in an opaque dialog within the window, its buttons in view");

  // the screens share one scrolling column: Session opens at its top all the same
  await driver.executeScript('const m = document.querySelector("main"); m.scrollTop = m.scrollHeight;');
  assert.ok((await driver.executeScript('return document.querySelector("main").scrollTop;')) > 0, "Settings did not scroll");
  await press("Session", await driver.findElement(By.css("nav[aria-label=Main]")));
  await waitText("h1", "Session");
  const top = await driver.executeScript(`
    const m = document.querySelector("main"), box = m.getBoundingClientRect();
    const start = [...m.querySelectorAll("button")].find((b) => b.textContent.trim() === "Start session");
    const shown = (e) => { const r = e.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; };
    return { scrollTop: m.scrollTop, heading: shown(m.querySelector("h1")), start: !!start && shown(start) };`);
  assert.deepEqual(top, { scrollTop: 0, heading: true, start: true });
  console.log("webdriver: after Settings was scrolled to its bottom, Session opened at its top");
  await press("Settings", await driver.findElement(By.css("nav[aria-label=Main]")));
  await waitText("h1", "Settings");

  await press("Sign out");
  await waitText("h1", "Welcome to Lorva");
  console.log("webdriver: signing out returned to the onboarding");
});
