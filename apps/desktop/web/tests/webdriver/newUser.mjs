// The steps the walks of the program as a new user share: the project's test
// service in development mode (it prints the e-mail code and answers a
// session's audio with transcripts), a fresh home folder, the onboarding up
// to the Session screen and a first recorded session.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { By, until } from "selenium-webdriver";
import { forgetStoredAccount, session, startDriver, stopDriver } from "./driver.mjs";

// Generous: the sanitizer build of the program runs several times slower.
export const WAIT_MS = 90000;
const SPEECH = "Good morning everyone, let us go through the numbers for this quarter.";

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

// A fresh home folder with the service's state folder inside it and, as a
// desktop sets it up, a documents folder named in the user's XDG folders.
function newHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, "service"));
  mkdirSync(join(home, "Documents"));
  mkdirSync(join(home, "config"));
  writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  return home;
}

// The program's environment: its folders under the home, the service's address.
const programEnv = (home, serviceUrl) => ({
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"),
  XDG_STATE_HOME: join(home, "state"),
  LORVA_API: serviceUrl,
});

// Runs `walk({ driver, service, home })` on the program started by a
// WebDriver session for a new user (a fresh home folder, a test service of
// its own), then stops all of it and removes the home folder.
export async function asNewUser(program, serviceProgram, homePrefix, walk) {
  forgetStoredAccount();
  const home = newHome(homePrefix);
  const service = startService(serviceProgram, join(home, "service"));
  let driverProcess;
  let driver;
  try {
    await service.ready;
    const started = await startDriver(programEnv(home, service.url()));
    driverProcess = started.process;
    driver = session(started.url, program, ["--automation"]);
    await driver.getSession();
    await walk({ driver, service, home });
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

// Speaks into the default output, the call's side of a session, over and
// over until stopped: the service answers each second of audio it hears.
export function startSpeaking() {
  const sink = execFileSync("pactl", ["get-default-sink"], { encoding: "utf8" }).trim();
  if (!sink) throw new Error("the sound server has no default output");
  const child = spawn("sh", ["-c", 'while espeak-ng --stdout "$1" | paplay -d "$2"; do :; done', "speak", SPEECH, sink], {
    stdio: ["ignore", "ignore", "inherit"],
    detached: true,
  });
  return () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {}
  };
}

// Reading, waiting for and pressing what the page shows.
export function pageHelpers(driver) {
  const text = async (css) => {
    try {
      return await driver.findElement(By.css(css)).getText();
    } catch {
      return "";
    }
  };
  const waitText = (css, want) =>
    driver.wait(async () => (await text(css)) === want, WAIT_MS, `${css} never read "${want}"`);
  // the first button of that text or label, within an element if given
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

// Resolves with the command's answer, parsed; rejects with its error text.
export async function invokeCommand(driver, command, args) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__lorvaHost.invoke(arguments[0], arguments[1]).then((reply) => done({ reply }), (error) => done({ error: String(error) }));`,
    command,
    JSON.stringify(args),
  );
  if (result.error !== undefined) throw new Error(`${command}: ${result.error}`);
  return result.reply ? JSON.parse(result.reply) : null;
}

const STEP_COUNTER = "[data-testid=step-counter]";

// The onboarding's first two steps: the e-mail, then the code the service
// printed for it; ends on step 3, signed in.
export async function signIn(driver, service, email) {
  const { waitText, press } = pageHelpers(driver);
  await waitText("h1", "Welcome to Lorva");
  await driver.findElement(By.id("signin-email")).sendKeys(email);
  await press("Send code");
  await waitText(STEP_COUNTER, "Step 2 of 8");
  await driver.wait(async () => service.codes.some((c) => c.email === email), WAIT_MS, "the service printed no code");
  await driver.findElement(By.id("signin-code")).sendKeys(service.codes.findLast((c) => c.email === email).code);
  await press("Sign in");
  await waitText(STEP_COUNTER, "Step 3 of 8");
}

// From the welcome page to the Session screen, signed in as `email`.
export async function walkOnboarding(driver, service, email) {
  const { waitText, press } = pageHelpers(driver);
  const counter = STEP_COUNTER;
  await signIn(driver, service, email);
  await press("Continue");
  await waitText(counter, "Step 4 of 8");
  await press("Continue");
  await waitText(counter, "Step 5 of 8");
  await driver.wait(
    async () => (await Promise.all((await driver.findElements(By.css("[data-testid=permission-state]"))).map((e) => e.getText()))).join() === "Allowed,Allowed",
    WAIT_MS,
    "the permissions did not show as allowed",
  );
  await press("Continue");
  await waitText(counter, "Step 6 of 8");
  await press("▶");
  await waitText("[data-testid=sound-state]", "Lorva hears the call");
  await press("Continue");
  await waitText(counter, "Step 7 of 8");
  await press("Continue");
  await waitText(counter, "Step 8 of 8");
  await press("Go to the session screen");
  await waitText("h1", "Before your first call");
  await driver.findElement(By.css("input[type=checkbox]")).click();
  await press("Agree and continue");
  await waitText("h1", "Session");
}

// From the Session screen: a session started, fed speech until a transcript
// line shows on the Live screen, and stopped. Resolves with that line. With
// `reload`, the page is loaded again while the session runs, and must show
// it running (Stop on the Session and Live screens) before it is stopped.
export async function recordSession(driver, { reload = false } = {}) {
  const { waitText, press } = pageHelpers(driver);
  await press("Start session");
  await waitText("[data-testid=engine-state]", "Listening. Press Alt+Super+Space to get a suggestion.");
  const stopSpeaking = startSpeaking();
  let heard;
  try {
    await press("Open live view");
    await waitText("h1", "Live");
    heard = await driver.wait(
      async () => {
        const lines = await Promise.all((await driver.findElements(By.css("[data-testid=recent-line] p:first-child"))).map((e) => e.getText().catch(() => "")));
        return lines.find((line) => line.length > 0);
      },
      WAIT_MS,
      "no transcript showed on the Live screen",
    );
  } finally {
    stopSpeaking();
  }
  if (reload) {
    await driver.navigate().refresh();
    await waitText("h1", "Session");
    await waitText("[data-testid=engine-state]", "Listening. Press Alt+Super+Space to get a suggestion.");
    await driver.wait(
      async () => (await driver.findElements(By.xpath('//main//button[contains(normalize-space(), "· Stop")]'))).length === 1,
      WAIT_MS,
      "after the reload the Session screen offers no Stop",
    );
    await press("Live", await driver.findElement(By.css("nav[aria-label=Main]")));
    await waitText("h1", "Live");
  }
  await press("Stop");
  await waitText("[data-testid=engine-state]", "Session ended");
  return heard;
}
