import type { ContextFile, MeetingRecord, ModelStatus } from "../bridge/types";

const HOUR = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

function utterance(id: number, channel: "mic" | "speaker", tStartMs: number, original: string, translation: string) {
  return { id, channel, tStartMs, original, translation, speaker: "", speakerName: "" };
}

export const MOCK_SUMMARY = [
  "Goal: agree on the terms of the seed extension.",
  "Agreed: burn stays near 140K a month until the round closes.",
  "Open: who leads the round and when the data room opens.",
].join("\n");

// Sample history, times relative to the mock's creation.
export function seedMeetings(now: number): MeetingRecord[] {
  const meeting = (
    id: string,
    startedH: number,
    endedH: number,
    durationSec: number,
    source: string,
    presetName: string,
    summary: string,
    utterances: ReturnType<typeof utterance>[],
    suggestions: MeetingRecord["suggestions"],
  ): MeetingRecord => ({
    id,
    startedAt: iso(now - startedH * HOUR),
    endedAt: iso(now - endedH * HOUR),
    durationSec,
    langs: { source, target: "ru" },
    presetName,
    summary,
    firstLine: summary ? summary.split("\n")[0] : utterances[0].original,
    utterances,
    suggestions,
  });
  return [
    meeting(
      "mock-1",
      3,
      2.7,
      1085,
      "en",
      "Investor call",
      MOCK_SUMMARY,
      [
        utterance(1, "speaker", 0, "What is your monthly burn rate right now?", "Какой у вас сейчас ежемесячный расход?"),
        utterance(2, "mic", 5200, "About 140K a month, mostly salaries.", "Около 140 тысяч в месяц, в основном зарплаты."),
        utterance(3, "speaker", 11000, "And how much runway does that give you?", "И на сколько вам этого хватит?"),
        utterance(4, "mic", 16800, "Twenty-two months after the round closes.", "На двадцать два месяца после закрытия раунда."),
      ],
      [
        { id: 11, textTarget: "About 140K a month, mostly the team.", textNative: "Около 140 тысяч в месяц, в основном команда.", accepted: true },
        { id: 12, textTarget: "Twenty-two months of runway after the round.", textNative: "Двадцать два месяца после раунда.", accepted: false },
      ],
    ),
    meeting(
      "mock-2",
      27,
      26.5,
      1720,
      "",
      "Sales demo",
      "",
      [
        utterance(21, "speaker", 0, "Can you show how the reports are exported?", "Покажете, как выгружаются отчёты?"),
        utterance(22, "mic", 4300, "Sure, one click gives you a PDF or a spreadsheet.", "Конечно, в один клик получаете PDF или таблицу."),
      ],
      [{ id: 23, textTarget: "Exports come as PDF or CSV in one click.", textNative: "Экспорт в PDF или CSV в один клик.", accepted: false }],
    ),
    meeting(
      "mock-3",
      72,
      71.8,
      640,
      "de",
      "",
      "",
      [utterance(31, "speaker", 0, "Wir brauchen noch den Kontoauszug vom letzten Quartal.", "Нам ещё нужна выписка по счёту за прошлый квартал.")],
      [],
    ),
  ];
}

export function seedFiles(): ContextFile[] {
  return [
    { id: "f-ready", filename: "financial_model.pdf", mime: "application/pdf", size: 842113, status: "ready" },
    { id: "f-processing", filename: "pricing_2026.csv", mime: "text/csv", size: 18402, status: "processing" },
    {
      id: "f-failed",
      filename: "scanned_contract.pdf",
      mime: "application/pdf",
      size: 3201884,
      status: "failed",
      reason: "No text layer — the PDF looks scanned. Run OCR and upload again.",
    },
  ];
}

export function seedModels(): ModelStatus[] {
  return [
    {
      id: "large-v3-turbo-q5_0",
      name: "Whisper large-v3-turbo (q5_0)",
      sizeBytes: 574041195,
      downloaded: false,
      path: "/mock/models/ggml-large-v3-turbo-q5_0.bin",
    },
    {
      id: "small-q5_1",
      name: "Whisper small (q5_1)",
      sizeBytes: 190085487,
      downloaded: true,
      path: "/mock/models/ggml-small-q5_1.bin",
    },
  ];
}

export const DIAGNOSTICS = [
  "app: 0.1.3 (debug)",
  "system: Linux, x86_64",
  "session: stopped",
  "languages: counterpart auto -> you ru",
  "features: transcript on, translation on, prompter on, prompterAuto on, recording on",
  "speech recognition: auto (cloud)",
  "context preset in use: no",
  "usage statistics: on",
  "microphone: system default",
  "permissions: microphone granted, system audio granted",
  "recent errors: none",
  "log: not available (browser preview)",
].join("\n");
