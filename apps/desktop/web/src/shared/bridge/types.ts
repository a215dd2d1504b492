// Records exchanged with the host, in the pages' camelCase form.
export interface Me {
  email: string;
  plan: string;
  minutesUsed: number;
  minutesLimit: number;
  periodEnd: string;
}
export type MeAnswer = Me | null | { offline: true };

export type Permission = "granted" | "denied" | "unknown";
export interface PermissionsStatus {
  microphone: Permission;
  systemAudio: Permission;
}
export interface DeviceInfo {
  id: string;
  name: string;
  default?: boolean;
  isDefault: boolean;
}
export interface AudioDevices {
  inputs: DeviceInfo[];
  outputs: DeviceInfo[];
}
export interface Providers {
  google: boolean;
  apple: boolean;
}
export interface GlossaryEntry {
  term: string;
  translation: string;
}
export interface Preset {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface ContextFile {
  id: string;
  filename: string;
  mime: string;
  size: number;
  status: "processing" | "ready" | "failed";
  reason?: string;
}
export type ByokProvider = "anthropic" | "deepl" | "gemini" | "groq" | "openai";
export interface ByokKey {
  provider: ByokProvider;
  hint: string;
  proxy: boolean;
  local: boolean;
  updatedAt: string;
}
export interface Langs {
  source: string;
  target: string;
}
export interface MeetingBrief {
  id: string;
  startedAt: string;
  endedAt: string | null;
  durationSec: number;
  langs: Langs;
  presetName: string;
  summary: string;
  firstLine: string;
}
export interface Utterance {
  id: number;
  channel: "mic" | "speaker";
  tStartMs: number;
  original: string;
  translation: string;
  speaker: string;
  speakerName: string;
}
export interface SuggestionRow {
  id: number;
  /** None for an answer asked for without a line. */
  utteranceId?: number | null;
  textTarget: string;
  textNative: string;
  accepted: boolean;
}
export interface MeetingRecord extends MeetingBrief {
  utterances: Utterance[];
  suggestions: SuggestionRow[];
}
export interface SearchHit {
  meetingId: string;
  startedAt: string;
  utteranceId: number;
  channel: string;
  tStartMs: number;
  original: string;
  translation: string;
}
export interface ModelStatus {
  id: string;
  name: string;
  sizeBytes: number;
  downloaded: boolean;
  path: string;
}
export interface SttStatus {
  mode: string;
  effective: "local" | "cloud";
  reason: string;
  supported: boolean;
  appleSilicon: boolean;
  ramBytes: number;
}
export interface SupportSent {
  id: string;
  rateLimited: boolean;
}
export interface UpdateInfo {
  available: boolean;
  version?: string;
  notes?: string;
}
export interface Features {
  transcript: boolean;
  translation: boolean;
  prompter: boolean;
  prompterAuto: boolean;
  recording: boolean;
}
export type FeatureName = keyof Features;
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export type RegenerateMode = "shorter" | "longer" | "alt";
