import type { ByokKey, ContextFile, MeetingRecord, ModelStatus, Permission, Preset } from "../bridge/types";
import { isObject, readJson, removeStorage, writeStorage } from "../store";
import { defaultSettings, DEFAULT_FEATURES } from "../model/settings";
import { exportMeeting } from "./exportText";
import { buildFeed, playFeed } from "./feed";
import { DIAGNOSTICS, MOCK_SUMMARY, seedFiles, seedMeetings, seedModels } from "./seed";

type Args = Record<string, any>;
type Handler = (payload: any) => void;
type Perms = { microphone: Permission; systemAudio: Permission };

import { MOCK_CODE } from "./code";

export { MOCK_CODE };
export const MOCK_CHANNEL = "lorva-mock-events";

const KEYS = {
  me: "lorva.mock.me",
  presets: "lorva.mock.presets",
  perms: "lorva.mock.perms",
  settings: "lorva.mock.settings",
};
const DEFAULT_PERMS: Perms = { microphone: "granted", systemAudio: "denied" };
const DAY = 86_400_000;
const clone = <T,>(v: T): T => JSON.parse(JSON.stringify(v));
const base36 = () => Date.now().toString(36);
const fail = (text: string) => Promise.reject(new Error(text));

const MANUAL_HINT = {
  en: "Sure — on that point: {hint}. Happy to walk you through the details right after this.",
  ru: "Конечно — по этому вопросу: {hint}. С удовольствием разберу детали сразу после этого.",
};
const MANUAL_PLAIN = {
  en: "Would it help if I walked you through the numbers behind that in more detail?",
  ru: "Может, мне подробнее пройтись по цифрам, которые за этим стоят?",
};
const SHORTER = { en: "About 140K a month now, 260K after the round.", ru: "Сейчас около 140 тысяч в месяц, после раунда — 260." };
const LONGER = {
  en: " We can also share the monthly plan line by line if that helps.",
  ru: " Если нужно, можем показать помесячный план по статьям.",
};
const ALTERNATIVE = {
  en: "Our burn is around 140K monthly; with the new round it rises to about 260K, which still leaves 22 months of runway.",
  ru: "Расход около 140 тысяч в месяц; с новым раундом он вырастет примерно до 260 тысяч, и запаса всё равно хватит на 22 месяца.",
};
const MIME: Record<string, string> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  csv: "text/csv",
};

function read<T>(key: string, fallback: T): T {
  const v = readJson(key);
  return v === undefined || v === null ? fallback : (v as T);
}

function mockAccount(email: string) {
  return { email, plan: "free", minutesUsed: 0, minutesLimit: 40, periodEnd: new Date(Date.now() + 30 * DAY).toISOString() };
}

export class Mock {
  listeners = new Map<string, Set<Handler>>();
  bc: BroadcastChannel | null = null;
  cancelSession: (() => void) | null = null;
  levelsTimer: ReturnType<typeof setInterval> | null = null;
  quotaTimer: ReturnType<typeof setInterval> | null = null;
  state = "idle";
  lastSuggestion: { id: string; target: string; native: string } | null = null;
  pendingCode: string | null = null;
  interactive = false;
  minutesLeft = 40;
  meetings: MeetingRecord[] = seedMeetings(Date.now());
  files = new Map<string, ContextFile[]>();
  summaryTimer: ReturnType<typeof setTimeout> | null = null;
  reportsSent = 0;
  byok: ByokKey[] = [];
  models: ModelStatus[] = seedModels();

  constructor() {
    if (typeof BroadcastChannel !== "undefined") {
      this.bc = new BroadcastChannel(MOCK_CHANNEL);
      this.bc.onmessage = (e: MessageEvent) => {
        if (isObject(e.data) && typeof e.data.name === "string") this.dispatch(e.data.name, e.data.payload, false);
      };
    }
    (globalThis as Record<string, unknown>).__lorvaMock = this;
    if (this.query().includes("calldetect")) {
      setTimeout(() => this.emit("call_detected", { app: "Zoom", bundleId: "us.zoom.xos" }), 1500);
    }
  }

  private query(): string {
    return globalThis.location?.search ?? "";
  }

  listen(name: string, handler: Handler): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  emit(name: string, payload: unknown): void {
    this.dispatch(name, payload, true);
  }

  emitLocal(name: string, payload: unknown): void {
    this.dispatch(name, payload, false);
  }

  dispatch(name: string, payload: any, broadcast: boolean): void {
    if (name === "state") this.state = String(payload?.state ?? "");
    if (name === "suggestion") {
      const same = this.lastSuggestion?.id === payload.id;
      const prev = same ? this.lastSuggestion! : { id: payload.id, target: "", native: "" };
      this.lastSuggestion = {
        id: payload.id,
        target: prev.target + (payload.chunkTarget ?? ""),
        native: prev.native + (payload.chunkNative ?? ""),
      };
    }
    for (const h of [...(this.listeners.get(name) ?? [])]) h(payload);
    if (broadcast) this.bc?.postMessage({ name, payload });
  }

  invoke(name: string, args?: Args): Promise<unknown> {
    const delay = name.startsWith("auth_") ? 500 : 60;
    return new Promise((resolve) => setTimeout(resolve, delay)).then(() => this.answer(name, args ?? {}));
  }

  // --- persistent parts
  private get perms(): Perms {
    return { ...DEFAULT_PERMS, ...read<Partial<Perms>>(KEYS.perms, {}) };
  }
  private grant(kind: keyof Perms): void {
    writeStorage(KEYS.perms, JSON.stringify({ ...this.perms, [kind]: "granted" }));
  }
  private get settings(): Record<string, any> {
    return read(KEYS.settings, defaultSettings() as Record<string, any>);
  }
  private get presets(): Preset[] {
    const p = read<Preset[]>(KEYS.presets, []);
    return Array.isArray(p) ? p : [];
  }
  private signIn(email: string) {
    const me = mockAccount(email);
    writeStorage(KEYS.me, JSON.stringify(me));
    return me;
  }

  private answer(name: string, a: Args): unknown {
    switch (name) {
      case "engine_state":
        return this.state;
      case "start_session":
        return this.startSession();
      case "stop_session":
        return this.stopSession();
      case "pause_session":
        return this.emit("state", { state: "paused" });
      case "resume_session":
        return this.emit("state", { state: "listening" });
      case "request_suggestion": {
        const hint = typeof a.hint === "string" ? a.hint : "";
        const text = hint
          ? { en: MANUAL_HINT.en.replace("{hint}", hint), ru: MANUAL_HINT.ru.replace("{hint}", hint) }
          : MANUAL_PLAIN;
        return this.streamSuggestion(`m${Date.now()}`, text.en, text.ru, true);
      }
      case "regenerate":
        return this.regenerate(String(a.id), String(a.mode));
      case "track_upgrade_clicked":
      case "report_error":
        console.log(`[mock] ${name}`, a);
        return undefined;
      case "open_external":
        window.open(String(a.url), "_blank", "noopener,noreferrer");
        return undefined;
      case "set_feature": {
        const s = this.settings;
        const features = { ...DEFAULT_FEATURES, ...(isObject(s.features) ? s.features : {}), [a.name]: !!a.on };
        writeStorage(KEYS.settings, JSON.stringify({ ...s, features }));
        this.emit("features", features);
        return features;
      }
      case "reset_overlay_layout":
      case "overlay_set_regions":
      case "set_stealth":
      case "set_overlay_opacity":
      case "set_session_languages":
      case "save_overlay_bounds":
      case "audio_test_stop":
      case "set_input_device":
        return undefined;
      case "set_overlay_interactive":
        this.interactive = !!a.interactive;
        this.emit("overlay_interactive", { interactive: this.interactive });
        return undefined;
      case "overlay_interactive":
        return this.interactive;
      case "request_microphone_permission":
        setTimeout(() => this.grant("microphone"), 800);
        return undefined;
      case "open_permission_settings":
        setTimeout(() => this.grant(a.kind === "microphone" ? "microphone" : "systemAudio"), 4000);
        return undefined;
      case "permissions_status":
        return this.perms;
      case "restart_app":
        location.reload();
        return undefined;
      case "audio_test_start":
        setTimeout(() => {
          const ok = this.perms.systemAudio === "granted";
          this.emit(
            "audio_test",
            ok
              ? {
                  ok,
                  levelDb: -23,
                  text: "Thanks for joining — let's start with a quick intro.",
                  translation: "Спасибо, что присоединились, — давайте начнём с короткого знакомства.",
                }
              : { ok, levelDb: -71 },
          );
        }, 2600);
        return { started: true };
      case "list_audio_devices":
        return {
          inputs: [
            { id: "mic-builtin", name: "MacBook Pro Microphone", default: true, isDefault: true },
            { id: "mic-airpods", name: "AirPods Pro", default: false, isDefault: false },
          ],
          outputs: [
            { id: "out-airpods", name: "AirPods Pro", default: true, isDefault: true },
            { id: "out-speakers", name: "MacBook Pro Speakers", default: false, isDefault: false },
          ],
        };
      case "auth_request_code":
        this.pendingCode = MOCK_CODE;
        console.log("[mock] magic code for", a.email, "is", MOCK_CODE);
        return undefined;
      case "auth_verify": {
        const code = String(a.code ?? "");
        if (code !== this.pendingCode && code !== MOCK_CODE) return fail("invalid_code");
        return this.signIn(String(a.email ?? ""));
      }
      case "auth_google_available":
        return true;
      case "auth_providers":
        return { google: true, apple: true };
      case "auth_apple":
        return this.signIn("demo@icloud.com");
      case "auth_google":
        return this.signIn("demo@gmail.com");
      case "auth_logout":
        removeStorage(KEYS.me);
        return undefined;
      case "get_me":
        return this.query().includes("offline") ? { offline: true } : read(KEYS.me, null);
      case "presets_list":
        return this.presets;
      case "presets_save": {
        const preset = { ...(a.preset as Preset) };
        if (!preset.id) preset.id = `p-${base36()}`;
        const list = this.presets;
        const i = list.findIndex((p) => p.id === preset.id);
        if (i >= 0) list[i] = preset;
        else list.push(preset);
        writeStorage(KEYS.presets, JSON.stringify(list));
        return clone(preset);
      }
      case "presets_delete":
        writeStorage(KEYS.presets, JSON.stringify(this.presets.filter((p) => p.id !== a.id)));
        this.files.delete(String(a.id));
        return undefined;
      case "history_list": {
        const limit = typeof a.limit === "number" ? a.limit : 50;
        return this.meetings
          .filter((m) => !a.cursor || m.startedAt < a.cursor)
          .sort((x, y) => (x.startedAt < y.startedAt ? 1 : -1))
          .slice(0, limit)
          .map(({ utterances: _u, suggestions: _s, ...brief }) => clone(brief));
      }
      case "history_get": {
        const m = this.meetings.find((x) => x.id === a.id);
        return m ? clone(m) : null;
      }
      case "history_search":
        return this.search(String(a.q ?? ""), typeof a.limit === "number" ? a.limit : 100);
      case "history_delete":
        this.meetings = this.meetings.filter((m) => m.id !== a.id);
        return undefined;
      case "history_clear":
        this.meetings = [];
        return undefined;
      case "history_name_speaker": {
        const m = this.meetings.find((x) => x.id === a.meetingId);
        for (const u of m?.utterances ?? []) if (u.speaker === a.speaker) u.speakerName = String(a.name ?? "");
        return undefined;
      }
      case "history_export": {
        const m = this.meetings.find((x) => x.id === a.id);
        if (!m) return fail("meeting not found");
        return exportMeeting(m, a.format === "txt" ? "txt" : "md", a.translation !== false);
      }
      case "history_set_accepted":
        for (const m of this.meetings) for (const s of m.suggestions) if (s.id === a.id) s.accepted = !!a.accepted;
        return undefined;
      case "files_list":
        return clone(this.filesOf(String(a.presetId)));
      case "files_upload":
        return this.upload(String(a.presetId), String(a.path ?? ""));
      case "files_delete":
        this.files.set(
          String(a.presetId),
          this.filesOf(String(a.presetId)).filter((f) => f.id !== a.fileId),
        );
        return undefined;
      case "get_settings":
        return this.settings;
      case "set_settings": {
        const s = isObject(a.settings) ? a.settings : defaultSettings();
        writeStorage(KEYS.settings, JSON.stringify(s));
        this.emit("overlay_settings", (s as Record<string, unknown>).overlay);
        return undefined;
      }
      case "byok_list":
        return clone(this.byok);
      case "byok_set_key": {
        const key = String(a.key ?? "").trim();
        if (!key) return fail("the key is empty");
        const record: ByokKey = {
          provider: a.provider,
          hint: key.slice(-4),
          proxy: true,
          local: true,
          updatedAt: new Date().toISOString(),
        };
        this.byok = [...this.byok.filter((k) => k.provider !== a.provider), record].sort((x, y) =>
          x.provider < y.provider ? -1 : 1,
        );
        return clone(record);
      }
      case "byok_delete_key":
        this.byok = this.byok.filter((k) => k.provider !== a.provider);
        return undefined;
      case "models_status":
        return clone(this.models);
      case "models_download":
        return this.download(String(a.id));
      case "models_delete":
        this.models = this.models.map((m) => (m.id === a.id ? { ...m, downloaded: false } : m));
        return undefined;
      case "stt_status":
        return this.sttStatus();
      case "support_diagnostics":
        return DIAGNOSTICS;
      case "support_send":
        this.reportsSent += 1;
        return this.reportsSent >= 6
          ? { id: "", rateLimited: true }
          : { id: `tkt_${this.reportsSent}`, rateLimited: false };
      case "check_update":
        return { available: false };
      case "install_update":
        return fail("no update available");
      default:
        return fail(`unknown command ${name}`);
    }
  }

  // --- session
  private startSession(): undefined {
    this.stopSession();
    this.cancelSession = playFeed(buildFeed(0, false), (n, p) => this.emit(n, p));
    let phase = 0;
    this.levelsTimer = setInterval(() => {
      phase += 0.35;
      const on = this.state === "listening";
      this.emit("levels", {
        speaker: on ? 0.25 + 0.45 * Math.abs(Math.sin(phase)) * Math.random() : 0,
        mic: on ? 0.05 + 0.25 * Math.abs(Math.cos(0.7 * phase)) * Math.random() : 0,
      });
    }, 120);
    this.quotaTimer = setInterval(() => {
      this.minutesLeft = Math.max(0, this.minutesLeft - 1);
      this.emit("quota", { minutesLeft: this.minutesLeft, warn: this.minutesLeft <= 10, over: this.minutesLeft === 0 });
    }, 60_000);
    return undefined;
  }

  private stopSession(): undefined {
    this.cancelSession?.();
    this.cancelSession = null;
    if (this.levelsTimer) clearInterval(this.levelsTimer);
    if (this.quotaTimer) clearInterval(this.quotaTimer);
    this.levelsTimer = this.quotaTimer = null;
    if (this.state === "idle" || this.state === "stopped") return undefined;
    this.emit("state", { state: "stopped" });
    if (this.meetings.length) {
      if (this.summaryTimer) clearTimeout(this.summaryTimer);
      this.summaryTimer = setTimeout(() => {
        this.summaryTimer = null;
        const m = this.meetings[0];
        if (!m) return;
        m.summary = MOCK_SUMMARY;
        m.firstLine = MOCK_SUMMARY.split("\n")[0];
        this.emit("summary", { meetingId: m.id, summary: MOCK_SUMMARY });
      }, 2500);
    }
    return undefined;
  }

  private streamSuggestion(id: string, target: string, native: string, manual: boolean): undefined {
    this.lastSuggestion = { id, target: "", native: "" };
    this.emit("suggestion", { id, chunkTarget: "", chunkNative: "", done: false, manual });
    const chars = [...target];
    chars.forEach((c, i) =>
      setTimeout(() => this.emit("suggestion", { id, chunkTarget: c, chunkNative: "", done: false }), 500 + 14 * i),
    );
    setTimeout(() => {
      this.emit("suggestion", { id, chunkTarget: "", chunkNative: native, done: true });
      this.emit("latency", { totalMs: 1100, suggestMs: 900 });
    }, 500 + 14 * chars.length + 100);
    return undefined;
  }

  private regenerate(id: string, mode: string): undefined {
    if (mode === "shorter") return this.streamSuggestion(id, SHORTER.en, SHORTER.ru, false);
    if (mode === "longer") {
      const last = this.lastSuggestion?.id === id ? this.lastSuggestion : { target: "", native: "" };
      return this.streamSuggestion(id, last.target + LONGER.en, last.native + LONGER.ru, false);
    }
    return this.streamSuggestion(id, ALTERNATIVE.en, ALTERNATIVE.ru, false);
  }

  // --- history, files, models
  private search(q: string, limit: number) {
    const needle = q.trim().toLowerCase();
    if (!needle) return [];
    const hits = [];
    for (const m of this.meetings)
      for (const u of m.utterances)
        if (u.original.toLowerCase().includes(needle) || u.translation.toLowerCase().includes(needle))
          hits.push({
            meetingId: m.id,
            startedAt: m.startedAt,
            utteranceId: u.id,
            channel: u.channel,
            tStartMs: u.tStartMs,
            original: u.original,
            translation: u.translation,
          });
    return hits.slice(0, limit);
  }

  private filesOf(presetId: string): ContextFile[] {
    let list = this.files.get(presetId);
    if (!list) {
      list = seedFiles();
      this.files.set(presetId, list);
      this.scheduleReady(presetId, "f-processing");
    }
    return list;
  }

  private scheduleReady(presetId: string, fileId: string): void {
    const before = JSON.stringify(this.files.get(presetId)?.find((f) => f.id === fileId));
    setTimeout(() => {
      const list = this.files.get(presetId);
      const f = list?.find((x) => x.id === fileId);
      if (!list || !f || JSON.stringify(f) !== before) return; // changed meanwhile
      this.files.set(
        presetId,
        list.map((x) => (x.id === fileId ? { ...x, status: "ready" } : x)),
      );
    }, 6000);
  }

  private upload(presetId: string, path: string): ContextFile {
    const filename = path.split(/[/\\]/).pop() ?? path;
    const ext = filename.includes(".") ? filename.split(".").pop()!.toLowerCase() : "";
    const file: ContextFile = {
      id: `f-${base36()}`,
      filename,
      mime: MIME[ext] ?? "text/plain",
      size: 20000 + Math.floor(Math.random() * 900000),
      status: "processing",
    };
    this.files.set(presetId, [...this.filesOf(presetId), file]);
    this.scheduleReady(presetId, file.id);
    return clone(file);
  }

  private download(id: string): undefined {
    const model = this.models.find((m) => m.id === id);
    if (!model) return undefined;
    const total = model.sizeBytes;
    if (model.downloaded) {
      this.emit("model_download", { id, receivedBytes: total, totalBytes: total, done: true });
      return undefined;
    }
    const step = Math.ceil(total / 20);
    let received = 0;
    const timer = setInterval(() => {
      received = Math.min(total, received + step);
      const done = received >= total;
      if (done) {
        clearInterval(timer);
        this.models = this.models.map((m) => (m.id === id ? { ...m, downloaded: true } : m));
      }
      this.emit("model_download", { id, receivedBytes: received, totalBytes: total, done });
    }, 150);
    return undefined;
  }

  private sttStatus() {
    const s = this.settings;
    const mode = String((isObject(s.ai) && s.ai.sttMode) || "auto");
    const haveModel = this.models.some((m) => m.downloaded);
    const effective = (mode === "local" || mode === "auto") && haveModel ? "local" : "cloud";
    const reason =
      mode === "cloud" || (mode === "local" && haveModel) ? "forced" : haveModel ? "auto_capable" : "no_model";
    return { mode, effective, reason, supported: true, appleSilicon: true, ramBytes: 17179869184 };
  }
}

let instance: Mock | undefined;
export function getMock(): Mock {
  return (instance ??= new Mock());
}
