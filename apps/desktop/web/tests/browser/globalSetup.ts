import { createReadStream, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { build } from "vite";
import { launchServer } from "./chromium";

const root = resolve(__dirname, "../..");
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

// A plain static server for the built pages, on loopback only.
function serve(dir: string): Promise<Server> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(dir, path.endsWith("/") ? `${path}index.html` : path));
    if (!file.startsWith(dir)) return void res.writeHead(403).end();
    try {
      if (!statSync(file).isFile()) throw new Error();
    } catch {
      return void res.writeHead(404).end();
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
    browserWs: string;
  }
}

export default async function setup(project: TestProject) {
  // The pages as they ship: the test runner's own NODE_ENV would otherwise
  // give React's development build, which runs every effect twice.
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ root, mode: "test", logLevel: "warn", configFile: join(root, "vite.config.ts") });
  } finally {
    process.env.NODE_ENV = runnerEnv;
  }
  const server = await serve(join(root, "dist-test"));
  const { port } = server.address() as { port: number };
  project.provide("baseUrl", `http://127.0.0.1:${port}`);
  const browser = await launchServer();
  project.provide("browserWs", browser.wsEndpoint());
  return async () => {
    await browser.close();
    await new Promise<void>((done) => server.close(() => done()));
  };
}
