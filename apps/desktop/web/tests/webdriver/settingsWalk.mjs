// Walks the Settings screen of the program as a new user against the
// project's test service: the runtime facts, a provider key kept in the
// system keyring and at the service and then deleted from both, problem
// reports up to the service's hourly limit, and signing out.
// Usage: node settingsWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { spawnSync } from "node:child_process";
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

  await press("Sign out");
  await waitText("h1", "Welcome to Lorva");
  console.log("webdriver: signing out returned to the onboarding");
});
