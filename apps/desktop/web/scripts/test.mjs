// npm test: the type check, the unit tests (among them the check that the
// sources import in no circle), then the browser tests; fails when any fails.
import { spawnSync } from "node:child_process";

const runs = [
  ["tsc", "--noEmit"],
  ["vitest", "run"],
  ["vitest", "run", "--config", "vitest.browser.config.ts"],
];
let failed = false;
for (const args of runs) {
  const r = spawnSync("npx", ["--no-install", ...args], { stdio: "inherit" });
  if (r.status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
