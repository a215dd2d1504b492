// What the WebDriver checks of the program share: a WebKitWebDriver on a
// free loopback port, the program it starts, and their clean stop.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, deadline) {
  for (;;) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {}
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer at ${url}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The processes a driver started (the program), by pid.
function childrenOf(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`))
      out.push(...readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number));
  } catch {}
  return out;
}

// The program keeps its account and provider keys in the session's keyring,
// which outlives any one home folder: a check that starts as a new user first
// forgets what an earlier one left there. (`secret-tool` also fails when
// nothing matched.)
export function forgetKeyringItems(...attributes) {
  const run = spawnSync("secret-tool", ["clear", ...attributes], { stdio: "inherit" });
  if (run.error) throw run.error;
}

export function forgetStoredAccount() {
  forgetKeyringItems("service", "me.lorva.desktop");
}

export async function startDriver(env) {
  const port = await freePort();
  const process_ = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], { env, stdio: "inherit" });
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url, Date.now() + 20000);
  return { process: process_, url };
}

// The program and its WebKit processes, which keep writing into the home
// folder for a moment after the program has gone.
function treeOf(pid) {
  return [pid, ...childrenOf(pid).flatMap(treeOf)];
}

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return false;
  }
};

export async function stopDriver(driverProcess) {
  const started = childrenOf(driverProcess.pid);
  const tree = started.flatMap(treeOf);
  for (const pid of started) {
    try { process.kill(pid, "SIGTERM"); } catch {}
  }
  const gone = new Promise((resolve) => driverProcess.once("exit", resolve));
  driverProcess.kill("SIGTERM");
  await gone;
  for (let i = 0; i < 100 && tree.some(alive); i++) await new Promise((r) => setTimeout(r, 50));
}

export const session = (url, program, args) =>
  WebDriver.createSession(new Executor(new HttpClient(url)),
                          new Capabilities({ "webkitgtk:browserOptions": { binary: program, args } }));
