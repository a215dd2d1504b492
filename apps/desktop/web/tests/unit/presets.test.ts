import { beforeEach, describe, expect, it } from "vitest";
import { translate } from "../../src/shared/i18n";
import { accountStore } from "../../src/shared/stores/account";
import { setLocale } from "../../src/shared/stores/locale";
import { followAccount, presets, presetsStore } from "../../src/shared/stores/presets";
import { flush, host } from "./host";

const p = (id: string, name = id) => ({ id, name });

describe("presets", () => {
  beforeEach(() => {
    host.reset();
    presetsStore.set({ list: [], loaded: false, error: null });
  });

  it("loads the list, an empty answer as none", async () => {
    host.replies.set("presets_list", null);
    await presets.load();
    expect(presetsStore.get()).toEqual({ list: [], loaded: true, error: null });
  });

  it("keeps why a load failed, for people, until a load succeeds", async () => {
    presetsStore.set({ list: [p("old")], loaded: true, error: null });
    host.replies.set("presets_list", () => Promise.reject('GET /presets: http 404: {"error":"not found"}'));
    await expect(presets.load()).rejects.toThrow("GET /presets: http 404");
    expect(presetsStore.get()).toEqual({ list: [], loaded: false, error: "The server refused the request (error 404)." });
    host.replies.set("presets_list", [p("p1")]);
    await presets.load();
    expect(presetsStore.get()).toEqual({ list: [p("p1")], loaded: true, error: null });
  });

  it.each([
    ["a new preset is appended with its id", p(""), p("p3", "new"), ["p1", "p2", "p3"]],
    ["a saved preset replaces its entry", p("p2", "renamed"), p("p2", "renamed"), ["p1", "p2"]],
  ])("%s", async (_n, sent, answer, ids) => {
    presetsStore.set({ list: [p("p1"), p("p2")], loaded: true, error: null });
    host.replies.set("presets_save", answer);
    expect(await presets.save(sent)).toEqual(answer);
    expect(presetsStore.get().list.map((x) => x.id)).toEqual(ids);
    expect(presetsStore.get().list.find((x) => x.id === answer.id)).toEqual(answer);
    expect(host.calls.map((c) => JSON.parse(c.args))).toEqual([{ preset: sent }]);
  });

  it.each([
    ["the shell lacks the command", undefined, "en"],
    ["an answer without an id", { id: "", name: "x" }, "en"],
    ["an answer without an id, in Russian", { id: "", name: "x" }, "ru"],
  ] as const)("nothing is added when %s; the error is the dictionary's", async (_n, answer, locale) => {
    presetsStore.set({ list: [p("p1")], loaded: true, error: null });
    if (answer !== undefined) host.replies.set("presets_save", answer);
    setLocale(locale);
    try {
      await expect(presets.save(p("", "new"))).rejects.toThrow(translate(locale, "context.notStored"));
    } finally {
      setLocale("en");
    }
    expect(presetsStore.get().list).toEqual([p("p1")]);
  });

  it("delete removes the entry after the host did", async () => {
    presetsStore.set({ list: [p("p1"), p("p2")], loaded: true, error: null });
    host.replies.set("presets_delete", null);
    await presets.delete("p1");
    expect(presetsStore.get().list).toEqual([p("p2")]);
    host.replies.set("presets_delete", () => Promise.reject("offline"));
    await expect(presets.delete("p2")).rejects.toThrow("offline");
    expect(presetsStore.get().list).toEqual([p("p2")]);
  });
});

describe("presets follow the account", () => {
  const me = (email: string) => ({ email, plan: "free", minutesUsed: 0, minutesLimit: 40, periodEnd: "" });
  const signIn = (email: string | null) => accountStore.set({ me: email ? me(email) : null, loaded: true, offline: false });
  const ids = () => presetsStore.get().list.map((x) => x.id);
  let stop = () => {};

  beforeEach(() => {
    host.reset();
    presetsStore.set({ list: [], loaded: false, error: null });
    accountStore.set({ me: null, loaded: false, offline: false });
    stop();
    stop = followAccount();
  });

  it("loads after signing in, drops at sign-out, loads the next account's", async () => {
    host.replies.set("presets_list", () => (accountStore.get().me?.email === "ada@x.io" ? [p("a1")] : [p("b1"), p("b2")]));
    signIn(null);
    await flush();
    expect(host.calls).toEqual([]);
    signIn("ada@x.io");
    await flush();
    expect(ids()).toEqual(["a1"]);
    signIn("ada@x.io"); // the same account read again
    await flush();
    signIn(null);
    expect(presetsStore.get()).toEqual({ list: [], loaded: false, error: null });
    signIn("bob@x.io");
    await flush();
    expect(ids()).toEqual(["b1", "b2"]);
    expect(host.calls.map((c) => c.cmd)).toEqual(["presets_list", "presets_list"]);
  });

  it("a list that arrives after the account changed is dropped", async () => {
    const answers: ((v: unknown) => void)[] = [];
    host.replies.set("presets_list", () => new Promise((r) => answers.push(r)));
    signIn("ada@x.io");
    await flush();
    signIn("bob@x.io");
    await flush();
    answers[1]([p("b1")]);
    answers[0]([p("a1")]);
    await flush();
    expect(ids()).toEqual(["b1"]);
  });
});
