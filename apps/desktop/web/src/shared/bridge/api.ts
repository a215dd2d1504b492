import { invoke } from "./ipc";
import type * as T from "./types";

// Optional arguments that are not set are left out, never sent as null.
function args(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined && v !== null) out[k] = v;
  return out;
}
const nonEmpty = (s: string | null | undefined) => (s ? s : undefined);
const trimmed = (s: string | null | undefined) => nonEmpty((s ?? "").trim());
const list = <X>(p: Promise<X[] | null | undefined>) => p.then((v) => v ?? []);

async function required<X>(p: Promise<X | null | undefined>): Promise<X> {
  const v = await p;
  if (v === undefined || v === null) throw new Error("no account in the answer");
  return v;
}

export interface StartParams {
  targetLang: string;
  sourceLang?: string | null;
  presetId?: string | null;
}

export const api = {
  engineState: () => invoke<string>("engine_state"),
  startSession: (p: StartParams) =>
    invoke<void>("start_session", args({ targetLang: p.targetLang, sourceLang: nonEmpty(p.sourceLang), presetId: nonEmpty(p.presetId) })),
  stopSession: () => invoke<void>("stop_session"),
  pauseSession: () => invoke<void>("pause_session"),
  resumeSession: () => invoke<void>("resume_session"),
  requestSuggestion: (hint?: string) => invoke<void>("request_suggestion", args({ hint: trimmed(hint) })),
  regenerate: (id: string, mode: T.RegenerateMode) => invoke<void>("regenerate", { id, mode }),
  setStealth: (enabled: boolean) => invoke<void>("set_stealth", { enabled }),
  setSessionLanguages: (targetLang: string, sourceLang?: string | null) =>
    invoke<void>("set_session_languages", args({ targetLang, sourceLang: nonEmpty(sourceLang) })),
  resetOverlayLayout: () => invoke<void>("reset_overlay_layout"),
  overlaySetRegions: (rects: T.Rect[]) => invoke<void>("overlay_set_regions", { rects }),
  setFeature: (name: T.FeatureName, on: boolean) => invoke<T.Features | undefined>("set_feature", { name, on }),
  setOverlayInteractive: (interactive: boolean) => invoke<void>("set_overlay_interactive", { interactive }),
  overlayInteractive: () => invoke<unknown>("overlay_interactive").then((v) => v === true),
  saveOverlayBounds: () => invoke<void>("save_overlay_bounds"),
  permissionsStatus: () => invoke<T.PermissionsStatus>("permissions_status"),
  openPermissionSettings: (kind: "microphone" | "system_audio") => invoke<void>("open_permission_settings", { kind }),
  requestMicrophone: () => invoke<void>("request_microphone_permission"),
  audioTestStart: () => invoke<unknown>("audio_test_start"),
  audioTestStop: () => invoke<void>("audio_test_stop"),
  listAudioDevices: () => invoke<T.AudioDevices>("list_audio_devices"),
  authRequestCode: (email: string) => invoke<void>("auth_request_code", { email: email.trim() }),
  authVerify: (email: string, code: string) => required(invoke<T.Me>("auth_verify", { email: email.trim(), code })),
  authGoogleAvailable: () => invoke<boolean>("auth_google_available"),
  authProviders: () =>
    invoke<Partial<T.Providers> | null>("auth_providers").then((p) => ({ google: !!p?.google, apple: !!p?.apple })),
  authApple: () => required(invoke<T.Me>("auth_apple")),
  authGoogle: () => required(invoke<T.Me>("auth_google")),
  authLogout: () => invoke<void>("auth_logout"),
  getMe: () => invoke<T.MeAnswer>("get_me"),
  presetsList: () => list(invoke<T.Preset[]>("presets_list")),
  presetsSave: (preset: T.Preset) => invoke<T.Preset | undefined>("presets_save", { preset }),
  presetsDelete: (id: string) => invoke<void>("presets_delete", { id }),
  filesList: (presetId: string) => list(invoke<T.ContextFile[]>("files_list", { presetId })),
  filesUpload: (presetId: string, path: string) => invoke<T.ContextFile>("files_upload", { presetId, path }),
  filesDelete: (presetId: string, fileId: string) => invoke<void>("files_delete", { presetId, fileId }),
  byokList: () => list(invoke<T.ByokKey[]>("byok_list")),
  byokSetKey: (provider: T.ByokProvider, key: string) => invoke<unknown>("byok_set_key", { provider, key }),
  byokDeleteKey: (provider: T.ByokProvider) => invoke<void>("byok_delete_key", { provider }),
  historyList: (cursor?: string | null, limit = 50) =>
    list(invoke<T.MeetingBrief[]>("history_list", args({ limit, cursor: nonEmpty(cursor) }))),
  historyGet: (id: string) => invoke<T.MeetingRecord | null>("history_get", { id }),
  historySearch: (q: string) => list(invoke<T.SearchHit[]>("history_search", { q: q.trim() })),
  historyDelete: (id: string) => invoke<void>("history_delete", { id }),
  historyClear: () => invoke<void>("history_clear"),
  historyNameSpeaker: (meetingId: string, speaker: string, name: string) =>
    invoke<void>("history_name_speaker", { meetingId, speaker, name: name.trim() }),
  historyExport: (id: string, format: "md" | "txt", translation = true) =>
    invoke<string>("history_export", { id, format, translation }),
  historySetAccepted: (id: number, accepted: boolean) => invoke<void>("history_set_accepted", { id, accepted }),
  modelsStatus: () => list(invoke<T.ModelStatus[]>("models_status")),
  modelsDownload: (id: string) => invoke<void>("models_download", { id }),
  modelsDelete: (id: string) => invoke<void>("models_delete", { id }),
  sttStatus: () => invoke<T.SttStatus>("stt_status"),
  trackUpgradeClicked: (surface: "overlay" | "banner") => invoke<void>("track_upgrade_clicked", { surface }),
  reportError: (kind: "render_error", name: string, location: string) =>
    invoke<void>("report_error", { kind, name, location }),
  supportDiagnostics: () =>
    invoke<string>("support_diagnostics").then(
      (v) => (typeof v === "string" ? v : ""),
      () => "",
    ),
  supportSend: (report: string, doing?: string) =>
    invoke<T.SupportSent | null | undefined>("support_send", args({ report: report.trim(), doing: trimmed(doing) })).then(
      (v) => v ?? undefined,
    ),
  // Nothing (a shell without the command) stays nothing: the caller tells it
  // apart from an answer that says there is no update.
  checkUpdate: () => invoke<T.UpdateInfo | null | undefined>("check_update").then((v) => v ?? undefined),
  installUpdate: () => invoke<void>("install_update"),
  getSettings: () => invoke<unknown>("get_settings"),
  setSettings: (settings: object) => invoke<void>("set_settings", { settings }),
};

export type Api = typeof api;
