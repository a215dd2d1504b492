import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it } from "vitest";
import { MainPage } from "../../src/main/MainPage";
import { defaultSettings } from "../../src/shared/model/settings";
import { accountStore } from "../../src/shared/stores/account";
import { loadSettings, settingsLoaded, settingsLoadError, settingsStore } from "../../src/shared/stores/settings";
import { host } from "./host";

beforeEach(() => {
  host.reset();
  settingsStore.set(defaultSettings());
  settingsLoaded.set(false);
  settingsLoadError.set(null);
  accountStore.set({ me: null, loaded: true, offline: false });
});

describe("main page before the settings are in", () => {
  it("keeps a refused load's error until a later load succeeds", async () => {
    host.replies.set("get_settings", () => Promise.reject("settings file unreadable"));
    await expect(loadSettings()).rejects.toThrow("settings file unreadable");
    expect([settingsLoaded.get(), settingsLoadError.get()]).toEqual([false, "settings file unreadable"]);

    host.replies.set("get_settings", { autostart: true });
    host.replies.set("set_input_device", null);
    await loadSettings();
    expect([settingsLoaded.get(), settingsLoadError.get(), settingsStore.get().autostart]).toEqual([true, null, true]);
  });

  it.each([
    ["still loading", false, null, []],
    ["refused", false, "settings file unreadable", ["Error: settings file unreadable", "Try again"]],
  ])("%s", (_n, loaded, error, texts) => {
    settingsLoaded.set(loaded);
    settingsLoadError.set(error);
    const html = renderToStaticMarkup(createElement(MainPage));
    expect([...html.matchAll(/>([^<>]+)</g)].map((m) => m[1])).toEqual(texts);
    expect(html.includes('role="alert"')).toBe(error !== null);
  });
});
