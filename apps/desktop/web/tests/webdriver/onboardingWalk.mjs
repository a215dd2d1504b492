// Walks the onboarding of the program as a new user: a fresh home folder,
// the project's test service in development mode and the test
// environment's sound server. The walk ends with a first session: started,
// fed speech through the default output, seen on the Live screen, stopped.
// Usage: node onboardingWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { strict as assert } from "node:assert";
import { asNewUser, recordSession, walkOnboarding } from "./newUser.mjs";

const [program, serviceProgram] = process.argv.slice(2);
if (!program || !serviceProgram) throw new Error("usage: onboardingWalk.mjs <program> <test service>");

await asNewUser(program, serviceProgram, "lorva-walk-", async ({ driver, service }) => {
  await walkOnboarding(driver, service, "walk@example.com");
  const record = await driver.executeScript('return JSON.parse(localStorage.getItem("lorva.onboarding"));');
  assert.deepEqual(record, { step: "done", completed: true, legalAccepted: true, soundOk: true });
  console.log("webdriver: the onboarding walk reached the Session screen");

  const heard = await recordSession(driver);
  console.log(`webdriver: a started session showed "${heard}" on the Live screen and ended`);
});
