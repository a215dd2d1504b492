// Walks the onboarding of the program as a new user: a fresh home folder,
// the project's test service in development mode (it prints the e-mail
// code and answers a session's audio with transcripts), and the test
// environment's sound server. The walk ends with a first session: started,
// fed speech through the default output, seen on the Live screen, stopped.
// Usage: node onboardingWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { execFileSync, spawn } from "node:child_process";
import { strict as assert } from "node:assert";
import { By } from "selenium-webdriver";
import { signIn, WAIT_MS, walk } from "./walk.mjs";

const [program, serviceProgram] = process.argv.slice(2);
if (!program || !serviceProgram) throw new Error("usage: onboardingWalk.mjs <program> <test service>");
const EMAIL = "walk@example.com";
const SPEECH = "Good morning everyone, let us go through the numbers for this quarter.";

// Speaks into the default output, the call's side of a session, over and
// over until stopped: the service answers each second of audio it hears.
function startSpeaking() {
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

let stopSpeaking;
try {
  await walk(program, serviceProgram, async (page) => {
    const { driver, waitText, press } = page;
    const counter = "[data-testid=step-counter]";

    await signIn(page, EMAIL);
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
    const record = await driver.executeScript('return JSON.parse(localStorage.getItem("lorva.onboarding"));');
    assert.deepEqual(record, { step: "done", completed: true, legalAccepted: true, soundOk: true });
    console.log("webdriver: the onboarding walk reached the Session screen");

    await press("Start session");
    await waitText("[data-testid=engine-state]", "Listening. Press Alt+Super+Space to get a suggestion.");
    stopSpeaking = startSpeaking();
    await press("Open live view");
    await waitText("h1", "Live");
    const heard = await driver.wait(
      async () => {
        const lines = await Promise.all((await driver.findElements(By.css("[data-testid=recent-line] p:first-child"))).map((e) => e.getText().catch(() => "")));
        return lines.find((line) => line.length > 0);
      },
      WAIT_MS,
      "no transcript showed on the Live screen",
    );
    stopSpeaking();
    stopSpeaking = undefined;
    await press("Stop");
    await waitText("[data-testid=engine-state]", "Session ended");
    console.log(`webdriver: a started session showed "${heard}" on the Live screen and ended`);
  });
} finally {
  stopSpeaking?.();
}
