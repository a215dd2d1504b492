import { chromium, type Browser } from "playwright-core";

export const CHROMIUM = process.env.LORVA_CHROMIUM ?? "/usr/bin/chromium";

// playwright-core gives every launch a fresh temporary --user-data-dir and
// removes it at close.
export function launch(): Promise<Browser> {
  return chromium.launch({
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
  });
}
