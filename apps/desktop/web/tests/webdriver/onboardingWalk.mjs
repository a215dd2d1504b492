// Walks the onboarding of the program as a new user: a fresh home folder,
// the project's test service in development mode and the test
// environment's sound server. The walk ends with a first session: started,
// fed speech through the default output, seen on the Live screen, stopped.
// Usage: node onboardingWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { strict as assert } from "node:assert";
import { session, startDriver, stopDriver } from "./driver.mjs";
import { newHome, programEnv, recordSession, startService, walkOnboarding } from "./newUser.mjs";

const [program, serviceProgram] = process.argv.slice(2);
if (!program || !serviceProgram) throw new Error("usage: onboardingWalk.mjs <program> <test service>");

const home = newHome("lorva-walk-");
const service = startService(serviceProgram, join(home, "service"));
let driverProcess;
let driver;
try {
  await service.ready;
  const started = await startDriver(programEnv(home, service.url()));
  driverProcess = started.process;
  driver = session(started.url, program, ["--automation"]);
  await driver.getSession();

  await walkOnboarding(driver, service, "walk@example.com");
  const record = await driver.executeScript('return JSON.parse(localStorage.getItem("lorva.onboarding"));');
  assert.deepEqual(record, { step: "done", completed: true, legalAccepted: true, soundOk: true });
  console.log("webdriver: the onboarding walk reached the Session screen");

  const heard = await recordSession(driver);
  console.log(`webdriver: a started session showed "${heard}" on the Live screen and ended`);
} finally {
  if (driver)
    await driver.quit().catch((e) => {
      if (e.name !== "NoSuchWindowError") console.error(`quit: ${e.name} ${e.message}`);
    });
  if (driverProcess) await stopDriver(driverProcess);
  service.child.stdin.end();
  rmSync(home, { recursive: true, force: true });
}
