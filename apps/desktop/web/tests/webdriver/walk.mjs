// What the walks through the program as a new user share: a fresh home
// folder, the project's test service in development mode (it prints the
// e-mail code), the program under WebKitWebDriver, a few page helpers and
// the e-mail sign-in of the onboarding.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { By, until } from "selenium-webdriver";
import { forgetStoredAccount, session, startDriver, stopDriver } from "./driver.mjs";

export const WAIT_MS = 30000;

// The service prints its port, then one line per e-mail code it sends.
function startService(serviceProgram, stateDir) {
  const child = spawn(serviceProgram, ["--dev", "--state-dir", stateDir, "--exit-on-stdin-eof"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const codes = [];
  let port;
  const ready = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the test service ended (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const listening = /^lorva-test-service http=(\d+) /.exec(line);
      if (listening) {
        port = Number(listening[1]);
        resolve();
      }
      const code = /e-mail code for (\S+): (\d{6})/.exec(line);
      if (code) codes.push({ email: code[1], code: code[2] });
    });
  });
  return { child, codes, ready, url: () => `http://127.0.0.1:${port}` };
}

function pageHelpers(driver) {
  const text = async (css) => {
    try {
      return await driver.findElement(By.css(css)).getText();
    } catch {
      return "";
    }
  };
  const waitText = (css, want) => driver.wait(async () => (await text(css)) === want, WAIT_MS, `${css} never read "${want}"`);
  const press = async (label, within = driver) => {
    const button = await driver.wait(
      async () => (await within.findElements(By.xpath(`.//button[normalize-space()="${label}" or @aria-label="${label}"]`)))[0],
      WAIT_MS,
      `no button "${label}"`,
    );
    await driver.wait(until.elementIsEnabled(button), WAIT_MS);
    await button.click();
  };
  return { text, waitText, press };
}

/**
 * Runs `body({driver, service, text, waitText, press})` against a fresh
 * program and service, then stops both and removes the home folder.
 */
export async function walk(program, serviceProgram, body) {
  forgetStoredAccount();
  const home = mkdtempSync(join(tmpdir(), "lorva-walk-"));
  mkdirSync(join(home, "service"));
  const service = startService(serviceProgram, join(home, "service"));
  let driverProcess;
  let driver;
  try {
    await service.ready;
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
                  XDG_CACHE_HOME: join(home, "cache"), XDG_STATE_HOME: join(home, "state"), LORVA_API: service.url() };
    const started = await startDriver(env);
    driverProcess = started.process;
    driver = session(started.url, program, ["--automation"]);
    await driver.getSession();
    await body({ driver, service, ...pageHelpers(driver) });
  } finally {
    if (driver)
      await driver.quit().catch((e) => {
        if (e.name !== "NoSuchWindowError") console.error(`quit: ${e.name} ${e.message}`);
      });
    if (driverProcess) await stopDriver(driverProcess);
    service.child.stdin.end();
    rmSync(home, { recursive: true, force: true });
  }
}

/** The onboarding's first two steps: the e-mail, then the code the service printed; ends on step 3. */
export async function signIn({ driver, service, waitText, press }, email) {
  const counter = "[data-testid=step-counter]";
  await waitText("h1", "Welcome to Lorva");
  await driver.findElement(By.id("signin-email")).sendKeys(email);
  await press("Send code");
  await waitText(counter, "Step 2 of 8");
  await driver.wait(async () => service.codes.some((c) => c.email === email), WAIT_MS, "the service printed no code");
  await driver.findElement(By.id("signin-code")).sendKeys(service.codes.findLast((c) => c.email === email).code);
  await press("Sign in");
  await waitText(counter, "Step 3 of 8");
}
