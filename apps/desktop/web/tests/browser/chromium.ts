import { chromium, type Browser, type BrowserServer } from "playwright-core";

export const CHROMIUM = process.env.LORVA_CHROMIUM ?? "/usr/bin/chromium";

const options = {
  executablePath: CHROMIUM,
  headless: true,
  chromiumSandbox: false,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
};

/**
 * One browser for the whole run: every test file connects to it. Its
 * temporary --user-data-dir is removed at close.
 */
export function launchServer(): Promise<BrowserServer> {
  return chromium.launchServer(options);
}

export function connect(wsEndpoint: string): Promise<Browser> {
  return chromium.connect(wsEndpoint);
}
