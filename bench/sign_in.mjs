// Signs a new user in as a person would and walks the onboarding to the
// Session screen, so that the program's next start is signed in: its account
// stays in the session's keyring and the onboarding in its page storage.
// Runs in the environment bench/idle_cost.sh gives it (the program's home
// folders and LORVA_API); SERVICE_LOG is the test service's standard output,
// where it prints the e-mail codes.
// Usage: node bench/sign_in.mjs PROGRAM SERVICE_LOG
import { readFileSync } from "node:fs";
import { forgetStoredAccount, session, startDriver, stopDriver } from "../apps/desktop/web/tests/webdriver/driver.mjs";
import { walkOnboarding } from "../apps/desktop/web/tests/webdriver/newUser.mjs";

const [program, serviceLog] = process.argv.slice(2);
const service = {
  get codes() {
    return [...readFileSync(serviceLog, "utf8").matchAll(/e-mail code for (\S+): (\d{6})/g)].map((m) => ({ email: m[1], code: m[2] }));
  },
};

forgetStoredAccount();
const started = await startDriver(process.env);
const driver = session(started.url, program, ["--automation"]);
try {
  await driver.getSession();
  await walkOnboarding(driver, service, "idle@example.com");
  // The page storage reaches the disk shortly after the last change.
  await new Promise((resolve) => setTimeout(resolve, 2000));
} finally {
  await driver.quit().catch(() => {});
  await stopDriver(started.process);
}
