// Page settings fixed when the pages are built (VITE_LORVA_* variables of
// the build's environment), with the released values as defaults.
const env = import.meta.env ?? {};

function setting(value: unknown, fallback: string): string {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;
}

/** The service's web site, without a trailing slash. */
export const SERVICE_WEB_URL = setting(env.VITE_LORVA_WEB_URL, "https://lorva.me").replace(/\/+$/, "");
export const BILLING_URL = `${SERVICE_WEB_URL}/billing`;
export const RECORDING_LEGAL_URL = `${SERVICE_WEB_URL}/legal/recording`;
export const SUPPORT_EMAIL = setting(env.VITE_LORVA_SUPPORT_EMAIL, "support@lorva.me");
