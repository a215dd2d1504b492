import { readFileSync } from "node:fs";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it } from "vitest";
import { deleteKey, keyGuard, saveKey } from "../../src/main/settings/byokKeys";
import { closeReport, editReport, noAnswerText, openReport, reportDialogStore, sendReport } from "../../src/main/settings/reportDialog";
import { gbText, keyStatus, PROVIDERS, providerName } from "../../src/main/settings/rules";
import { AboutPane } from "../../src/main/settings/SimplePanes";
import { checkForUpdate } from "../../src/main/settings/updateCheck";
import { accountStore } from "../../src/shared/stores/account";
import { toastsStore } from "../../src/shared/stores/toasts";
import { flush, host } from "./host";

const ME = { email: "ada@example.com", plan: "pro", minutesUsed: 1, minutesLimit: 100, periodEnd: "" };
const toasts = () => toastsStore.get().map((x) => [x.kind, x.text]);
const refresh = () => Promise.resolve();

beforeEach(() => {
  host.reset();
  toastsStore.set([]);
  accountStore.set({ me: ME, loaded: true, offline: false });
  closeReport();
});

describe("settings rules", () => {
  it.each([
    [1_073_741_824, "1.0 GB"],
    [574_041_195, "0.53 GB"],
    [1_610_612_736, "1.5 GB"],
    [1_073_741_823, "1.00 GB"],
    [0, "0.00 GB"],
  ])("%i bytes show as %s", (bytes, want) => expect(gbText(bytes)).toBe(want));

  it("lists the providers in order, capitalised", () => {
    expect(PROVIDERS.map(providerName)).toEqual(["Anthropic", "Deepl", "Gemini", "Groq", "Openai"]);
  });

  it.each([
    ["none", undefined, ["settings.byok.notSet"]],
    ["hint, both places", { hint: "abcd", proxy: true, local: true }, ["settings.byok.configured", "settings.byok.onServer", "settings.byok.onThisMac"]],
    ["no hint, here only", { hint: "", proxy: false, local: true }, ["settings.byok.configuredNoHint", "settings.byok.onThisMac"]],
  ] as const)("key status: %s", (_n, key, want) => {
    const full = key && { provider: "groq" as const, updatedAt: "", ...key };
    expect(keyStatus(full).map((p) => p.key)).toEqual(want);
  });
});

describe("provider key guards", () => {
  it.each([
    [true, "sk-1", null],
    [false, "sk-1", "settings.byok.signInFirst"],
    [false, "  ", "settings.byok.signInFirst"],
    [true, " \t ", "settings.byok.emptyKey"],
  ])("signed in %s, %j → %s", (signedIn, text, want) => expect(keyGuard(signedIn, text)).toBe(want));

  it.each([
    ["signed out", null, "sk-123", "Sign in first to add your own keys."],
    ["blank key", ME, "   ", "The key is empty."],
  ])("refuses a save, %s, and sends nothing", async (_n, me, text, toast) => {
    accountStore.set({ me, loaded: true, offline: false });
    host.replies.set("byok_set_key", null);
    await expect(saveKey("openai", text, refresh)).resolves.toBe(false);
    expect(host.calls).toEqual([]);
    expect(toasts()).toEqual([["error", toast]]);
  });

  it("saves the trimmed key and keeps the editor open on a failure", async () => {
    host.replies.set("byok_set_key", null);
    await expect(saveKey("groq", "  gsk-9  ", refresh)).resolves.toBe(true);
    expect(host.calls).toEqual([{ cmd: "byok_set_key", args: '{"provider":"groq","key":"gsk-9"}' }]);
    expect(toasts()).toEqual([["info", "Groq key saved"]]);
    host.replies.set("byok_set_key", () => Promise.reject("keyring locked"));
    await expect(saveKey("groq", "gsk-9", refresh)).resolves.toBe(false);
    expect(toasts().at(-1)).toEqual(["error", "Error: keyring locked"]);
  });

  it("deletes only after the confirmation", async () => {
    host.replies.set("byok_delete_key", null);
    await deleteKey("deepl", refresh, () => false);
    expect(host.calls).toEqual([]);
    const asked: string[] = [];
    await deleteKey("deepl", refresh, (q) => (asked.push(q), true));
    expect(asked).toEqual(["Remove the Deepl key from this computer and from the server?"]);
    expect(host.calls).toEqual([{ cmd: "byok_delete_key", args: '{"provider":"deepl"}' }]);
    expect(toasts()).toEqual([["info", "Deepl key removed"]]);
  });
});

describe("update check", () => {
  it.each([
    ["nothing: no update, quietly", null, { available: false }, []],
    ["says no update", { available: false }, { available: false }, [["info", "You have the latest version."]]],
    ["an update", { available: true, version: "0.2.0" }, { available: true, version: "0.2.0" }, []],
  ])("%s", async (_n, reply, want, wantToasts) => {
    host.replies.set("check_update", reply);
    await expect(checkForUpdate()).resolves.toEqual(want);
    expect(toasts()).toEqual(wantToasts);
  });

  it("a failure keeps the last result and toasts the error", async () => {
    host.replies.set("check_update", () => Promise.reject("offline"));
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(toasts()).toEqual([["error", "Error: offline"]]);
  });
});

describe("problem report send step", () => {
  const dialog = () => reportDialogStore.get();
  async function write(report: string, doing = "") {
    host.replies.set("support_diagnostics", "app 0.1.4");
    openReport();
    await flush();
    editReport({ report, doing });
  }

  it.each([
    ["a ticket", { id: "tkt_1", rateLimited: false }, { phase: "sent", ticketId: "tkt_1", error: null }],
    ["no id", { rateLimited: false }, { phase: "sent", ticketId: "", error: null }],
    ["rate-limited", { id: "", rateLimited: true }, { phase: "rateLimited", error: null }],
    ["nothing", null, { phase: "writing", error: { key: "support.failed", vars: { message: noAnswerText() } } }],
  ])("answer %s", async (_n, reply, want) => {
    await write("  it broke  ", " a call ");
    expect(dialog().preview).toBe("app 0.1.4");
    host.replies.set("support_send", reply);
    await sendReport();
    expect(host.calls.at(-1)).toEqual({ cmd: "support_send", args: '{"report":"it broke","doing":"a call"}' });
    expect(dialog()).toMatchObject({ ...want, report: "  it broke  ", doing: " a call " });
  });

  it("a failure keeps both texts and allows sending again", async () => {
    await write("it broke", "a call");
    host.replies.set("support_send", () => Promise.reject("server 500"));
    await sendReport();
    expect(dialog()).toMatchObject({ phase: "writing", report: "it broke", doing: "a call", error: { key: "support.failed", vars: { message: "server 500" } } });
    host.replies.set("support_send", { id: "tkt_2", rateLimited: false });
    await sendReport();
    expect(dialog()).toMatchObject({ phase: "sent", ticketId: "tkt_2", error: null });
  });

  it.each([
    ["a blank report", ME, " \n ", { error: { key: "support.emptyReport" } }],
    ["no account", null, "it broke", { error: null }],
  ])("%s sends nothing", async (_n, me, report, want) => {
    accountStore.set({ me, loaded: true, offline: false });
    await write(report, "  ");
    await sendReport();
    expect(host.calls.map((c) => c.cmd)).toEqual(["support_diagnostics"]);
    expect(dialog()).toMatchObject({ phase: "writing", ...want });
  });

  it("leaves a blank text on what the user was doing out", async () => {
    await write("x", "   ");
    host.replies.set("support_send", { id: "t", rateLimited: false });
    await sendReport();
    expect(host.calls.at(-1)?.args).toBe('{"report":"x"}');
  });

  it("drops an answer that arrives after closing, also in a dialog opened later", async () => {
    let answer!: (v: unknown) => void;
    await write("first");
    host.replies.set("support_send", () => new Promise((r) => (answer = r)));
    const sending = sendReport();
    await flush();
    expect(dialog().phase).toBe("sending");
    closeReport();
    await write("second");
    answer({ id: "tkt_late", rateLimited: false });
    await sending;
    expect(dialog()).toMatchObject({ open: true, phase: "writing", report: "second", ticketId: "" });
  });

  it("a failed preview is empty; a late preview is dropped", async () => {
    host.replies.set("support_diagnostics", () => Promise.reject("boom"));
    openReport();
    expect(dialog().preview).toBeNull();
    await flush();
    expect(dialog().preview).toBe("");
    let preview!: (v: unknown) => void;
    host.replies.set("support_diagnostics", () => new Promise((r) => (preview = r)));
    openReport();
    await flush();
    closeReport();
    preview("late");
    await flush();
    expect(dialog()).toMatchObject({ open: false, preview: null });
  });
});

describe("application version", () => {
  it("About shows the build's version, which the package carries", () => {
    const cmake = readFileSync(new URL("../../../../../CMakeLists.txt", import.meta.url), "utf8");
    const pkg = JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8"));
    const build = /project\(\s*lorva\s+VERSION\s+([\d.]+)/.exec(cmake)?.[1];
    expect(build).toMatch(/^\d+\.\d+\.\d+$/);
    expect(pkg.version).toBe(build);
    const html = renderToStaticMarkup(createElement(AboutPane));
    expect([...html.matchAll(/>([^<>]+)</g)].map((m) => m[1]).slice(0, 3)).toEqual(["About", "Version", build]);
  });
});
