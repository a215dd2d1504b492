import { beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../src/shared/bridge/api";
import {
  emitToSelf,
  inHost,
  invoke,
  listen,
  mock,
  mockAllowed,
  onUnknownCommand,
  openExternal,
  restartApp,
} from "../../src/shared/bridge/ipc";
import { showNotAvailable, toastsStore } from "../../src/shared/stores/toasts";
import { flush, host } from "./host";

beforeEach(() => {
  host.reset();
  toastsStore.set([]);
  onUnknownCommand(showNotAvailable); // as the pages' entries do
});

// wrapper call → the command and the exact JSON the host receives
const WRAPPERS: [string, () => Promise<unknown>, string, string][] = [
  ["engineState", () => api.engineState(), "engine_state", "{}"],
  ["startSession full", () => api.startSession({ targetLang: "ru", sourceLang: "en", presetId: "p1" }), "start_session", '{"targetLang":"ru","sourceLang":"en","presetId":"p1"}'],
  ["startSession auto, no preset", () => api.startSession({ targetLang: "ru", sourceLang: "", presetId: null }), "start_session", '{"targetLang":"ru"}'],
  ["stopSession", () => api.stopSession(), "stop_session", "{}"],
  ["pauseSession", () => api.pauseSession(), "pause_session", "{}"],
  ["resumeSession", () => api.resumeSession(), "resume_session", "{}"],
  ["requestSuggestion hint", () => api.requestSuggestion("  price  "), "request_suggestion", '{"hint":"price"}'],
  ["requestSuggestion none", () => api.requestSuggestion(), "request_suggestion", "{}"],
  ["requestSuggestion blank", () => api.requestSuggestion("   "), "request_suggestion", "{}"],
  ["regenerate", () => api.regenerate("s1", "longer"), "regenerate", '{"id":"s1","mode":"longer"}'],
  ["setStealth", () => api.setStealth(true), "set_stealth", '{"enabled":true}'],
  ["setSessionLanguages", () => api.setSessionLanguages("ru", "de"), "set_session_languages", '{"targetLang":"ru","sourceLang":"de"}'],
  ["setSessionLanguages auto", () => api.setSessionLanguages("ru", ""), "set_session_languages", '{"targetLang":"ru"}'],
  ["resetOverlayLayout", () => api.resetOverlayLayout(), "reset_overlay_layout", "{}"],
  ["overlaySetRegions", () => api.overlaySetRegions([{ x: 1, y: 2, w: 3, h: 4 }]), "overlay_set_regions", '{"rects":[{"x":1,"y":2,"w":3,"h":4}]}'],
  ["setFeature", () => api.setFeature("prompterAuto", false), "set_feature", '{"name":"prompterAuto","on":false}'],
  ["setOverlayInteractive", () => api.setOverlayInteractive(true), "set_overlay_interactive", '{"interactive":true}'],
  ["overlayInteractive", () => api.overlayInteractive(), "overlay_interactive", "{}"],
  ["saveOverlayBounds", () => api.saveOverlayBounds(), "save_overlay_bounds", "{}"],
  ["permissionsStatus", () => api.permissionsStatus(), "permissions_status", "{}"],
  ["openPermissionSettings", () => api.openPermissionSettings("system_audio"), "open_permission_settings", '{"kind":"system_audio"}'],
  ["requestMicrophone", () => api.requestMicrophone(), "request_microphone_permission", "{}"],
  ["audioTestStart", () => api.audioTestStart(), "audio_test_start", "{}"],
  ["audioTestStop", () => api.audioTestStop(), "audio_test_stop", "{}"],
  ["listAudioDevices", () => api.listAudioDevices(), "list_audio_devices", "{}"],
  ["authRequestCode", () => api.authRequestCode(" a@b.co "), "auth_request_code", '{"email":"a@b.co"}'],
  ["authVerify", () => api.authVerify(" a@b.co ", "123456"), "auth_verify", '{"email":"a@b.co","code":"123456"}'],
  ["authGoogleAvailable", () => api.authGoogleAvailable(), "auth_google_available", "{}"],
  ["authProviders", () => api.authProviders(), "auth_providers", "{}"],
  ["authApple", () => api.authApple(), "auth_apple", "{}"],
  ["authGoogle", () => api.authGoogle(), "auth_google", "{}"],
  ["authLogout", () => api.authLogout(), "auth_logout", "{}"],
  ["getMe", () => api.getMe(), "get_me", "{}"],
  ["presetsList", () => api.presetsList(), "presets_list", "{}"],
  ["presetsSave", () => api.presetsSave({ id: "", name: "X" }), "presets_save", '{"preset":{"id":"","name":"X"}}'],
  ["presetsDelete", () => api.presetsDelete("p1"), "presets_delete", '{"id":"p1"}'],
  ["filesList", () => api.filesList("p1"), "files_list", '{"presetId":"p1"}'],
  ["filesUpload", () => api.filesUpload("p1", "/tmp/a.pdf"), "files_upload", '{"presetId":"p1","path":"/tmp/a.pdf"}'],
  ["filesDelete", () => api.filesDelete("p1", "f1"), "files_delete", '{"presetId":"p1","fileId":"f1"}'],
  ["byokList", () => api.byokList(), "byok_list", "{}"],
  ["byokSetKey", () => api.byokSetKey("groq", "sk-1"), "byok_set_key", '{"provider":"groq","key":"sk-1"}'],
  ["byokDeleteKey", () => api.byokDeleteKey("openai"), "byok_delete_key", '{"provider":"openai"}'],
  ["historyList first", () => api.historyList(), "history_list", '{"limit":50}'],
  ["historyList cursor", () => api.historyList("2026-01-01T10:00:00+01:00"), "history_list", '{"limit":50,"cursor":"2026-01-01T10:00:00+01:00"}'],
  ["historyGet", () => api.historyGet("m1"), "history_get", '{"id":"m1"}'],
  ["historySearch", () => api.historySearch("  burn "), "history_search", '{"q":"burn"}'],
  ["historyDelete", () => api.historyDelete("m1"), "history_delete", '{"id":"m1"}'],
  ["historyClear", () => api.historyClear(), "history_clear", "{}"],
  ["historyNameSpeaker", () => api.historyNameSpeaker("m1", "spk_0", " Anna "), "history_name_speaker", '{"meetingId":"m1","speaker":"spk_0","name":"Anna"}'],
  ["historyExport default", () => api.historyExport("m1", "md"), "history_export", '{"id":"m1","format":"md","translation":true}'],
  ["historyExport plain", () => api.historyExport("m1", "txt", false), "history_export", '{"id":"m1","format":"txt","translation":false}'],
  ["historySetAccepted", () => api.historySetAccepted(11, true), "history_set_accepted", '{"id":11,"accepted":true}'],
  ["modelsStatus", () => api.modelsStatus(), "models_status", "{}"],
  ["modelsDownload", () => api.modelsDownload("small-q5_1"), "models_download", '{"id":"small-q5_1"}'],
  ["modelsDelete", () => api.modelsDelete("small-q5_1"), "models_delete", '{"id":"small-q5_1"}'],
  ["sttStatus", () => api.sttStatus(), "stt_status", "{}"],
  ["trackUpgradeClicked", () => api.trackUpgradeClicked("banner"), "track_upgrade_clicked", '{"surface":"banner"}'],
  ["reportError", () => api.reportError("render_error", "TypeError", "main"), "report_error", '{"kind":"render_error","name":"TypeError","location":"main"}'],
  ["supportDiagnostics", () => api.supportDiagnostics(), "support_diagnostics", "{}"],
  ["supportSend", () => api.supportSend(" it broke ", "  "), "support_send", '{"report":"it broke"}'],
  ["supportSend doing", () => api.supportSend("x", " a call "), "support_send", '{"report":"x","doing":"a call"}'],
  ["checkUpdate", () => api.checkUpdate(), "check_update", "{}"],
  ["installUpdate", () => api.installUpdate(), "install_update", "{}"],
  ["getSettings", () => api.getSettings(), "get_settings", "{}"],
  ["setSettings", () => api.setSettings({ autostart: true }), "set_settings", '{"settings":{"autostart":true}}'],
  ["openExternal", () => openExternal("https://example.com/billing"), "open_external", '{"url":"https://example.com/billing"}'],
  ["restartApp", () => restartApp(), "restart_app", "{}"],
];

describe("command wrappers", () => {
  it("run inside the shell here", () => expect(inHost).toBe(true));

  it.each(WRAPPERS)("%s", async (_n, call, cmd, json) => {
    host.replies.set(cmd, (a: any) => (cmd.startsWith("auth_") && cmd !== "auth_logout" ? { email: a.email ?? "x" } : null));
    await call();
    expect(host.calls).toEqual([{ cmd, args: json }]);
  });

  it("cover every command the pages send", () => {
    const sent = new Set(WRAPPERS.map((w) => w[2]));
    expect(sent.size).toBe(60); // the 61 commands less set_input_device, sent by the device preferences
    expect(Object.keys(api).length).toBe(58);
  });

  it.each([
    ["presetsList", () => api.presetsList(), "presets_list", null, []],
    ["historySearch", () => api.historySearch("x"), "history_search", null, []],
    ["checkUpdate", () => api.checkUpdate(), "check_update", null, undefined],
    ["supportSend", () => api.supportSend("x"), "support_send", null, undefined],
    ["supportDiagnostics", () => api.supportDiagnostics(), "support_diagnostics", null, ""],
    ["authProviders", () => api.authProviders(), "auth_providers", { google: 1 }, { google: true, apple: false }],
    ["overlayInteractive", () => api.overlayInteractive(), "overlay_interactive", "yes", false],
  ] as const)("%s: empty answers", async (_n, call, cmd, reply, want) => {
    host.replies.set(cmd, reply);
    await expect(call()).resolves.toEqual(want);
  });

  it("refuse a sign-in answer without an account", async () => {
    host.replies.set("auth_verify", null);
    await expect(api.authVerify("a@b.co", "123456")).rejects.toThrow();
  });
});

describe("invoke inside the shell", () => {
  it("turns the shell's unknown-command reply into one toast and no result", async () => {
    await expect(invoke("models_status")).resolves.toBeUndefined();
    expect(toastsStore.get().map((x) => [x.text, x.kind])).toEqual([
      ["models_status is not available yet — running in mock mode.", "info"],
    ]);
  });

  it("hands the unknown command's name to the page's handler, which alone decides what shows", async () => {
    const report = vi.fn();
    onUnknownCommand(report);
    await expect(invoke("models_status")).resolves.toBeUndefined();
    expect(report.mock.calls).toEqual([["models_status"]]);
    expect(toastsStore.get()).toEqual([]);
  });

  it.each([
    "meeting not found",
    "already running",
    "unknown command history_export",
    "Command other_command not found",
    "http 404: preset not found",
  ])("rejects a real error: %s", async (text) => {
    host.replies.set("history_export", () => Promise.reject(text));
    await expect(invoke("history_export", { id: "x" })).rejects.toThrow(text);
    expect(toastsStore.get()).toEqual([]);
  });

  it("passes the answer's keys in their order", async () => {
    host.replies.set("get_settings", { z: 1, a: { y: 2, b: 3 } });
    expect(JSON.stringify(await invoke("get_settings"))).toBe('{"z":1,"a":{"y":2,"b":3}}');
  });

  it("never loads the browser mock", async () => {
    await expect(mock()).rejects.toThrow("the application bridge is missing");
  });

  it.each([
    [false, "http:", true],
    [false, "file:", true],
    [false, undefined, true],
    [true, "lorva:", false],
    [true, "http:", false],
    [false, "lorva:", false], // the app's own page without its bridge
  ])("mock allowed with bridge=%s on %s: %s", (bridge, protocol, want) => {
    expect(mockAllowed(bridge, protocol)).toBe(want);
  });
});

describe("listen inside the shell", () => {
  it("delivers the payload alone and stops at unsubscribe", async () => {
    const got: unknown[] = [];
    const stop = listen("state", (p) => got.push(p));
    await flush();
    host.fire("state", { state: "listening" });
    stop();
    host.fire("state", { state: "stopped" });
    expect(got).toEqual([{ state: "listening" }]);
    expect(host.listenerCount("state")).toBe(0);
  });

  it("removes a registration confirmed after cancellation", async () => {
    host.holdConfirmations = true;
    const handler = vi.fn();
    const stop = listen("levels", handler);
    stop();
    host.confirmAll();
    await flush();
    expect(host.listenerCount("levels")).toBe(0);
    host.fire("levels", { speaker: 1, mic: 1 });
    expect(handler).not.toHaveBeenCalled();
  });

  it("delivers nothing after unsubscribe, also before the shell confirmed the registration", async () => {
    host.holdConfirmations = true;
    host.deliverBeforeConfirm = true;
    const got: unknown[] = [];
    const stop = listen("levels", (p) => got.push(p));
    await flush();
    host.fire("levels", { speaker: 0.5, mic: 0 }); // registered, not yet confirmed
    stop();
    host.fire("levels", { speaker: 1, mic: 1 });
    host.confirmAll();
    await flush();
    host.fire("levels", { speaker: 0, mic: 1 });
    expect(got).toEqual([{ speaker: 0.5, mic: 0 }]);
    expect(host.listenerCount("levels")).toBe(0);
  });

  it("emitToSelf targets this window's label", async () => {
    const got: unknown[] = [];
    listen("transcript", (p) => got.push(p));
    await flush();
    await emitToSelf("transcript", { text: "hi" });
    expect(host.emitted).toEqual([{ label: "main", event: "transcript", payload: '{"text":"hi"}' }]);
    expect(got).toEqual([{ text: "hi" }]);
  });
});
