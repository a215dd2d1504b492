import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { HistoryColumn } from "../../src/main/history/HistoryColumn";
import { SessionScreen } from "../../src/main/screens/SessionScreen";
import { localDateTime } from "../../src/shared/format";
import { historyStore, initialHistory } from "../../src/shared/stores/history";
import { setLocale } from "../../src/shared/stores/locale";
import { downloadType, exportFileName } from "../../src/main/history/exportFile";
import { answersByLine, speakerLabel } from "../../src/main/history/MeetingView";
import { summaryBlocks } from "../../src/main/history/summaryBlocks";

describe("summary drawing", () => {
  it.each([
    ["headings of three levels", "# Top\n## Next\n### Third", [
      { kind: "heading", level: 1, text: "Top" },
      { kind: "heading", level: 2, text: "Next" },
      { kind: "heading", level: 3, text: "Third" },
    ]],
    ["four marks make a paragraph", "#### Not a heading", [{ kind: "paragraph", text: "#### Not a heading" }]],
    ["every kind of item marker joins one list", "- a\n* b\n• c\n1. d\n2) e", [{ kind: "list", items: ["a", "b", "c", "d", "e"] }]],
    ["paragraph lines join with a blank; a blank line closes", "one\n  two  \n\nthree", [
      { kind: "paragraph", text: "one two" },
      { kind: "paragraph", text: "three" },
    ]],
    ["an item closes the paragraph; a paragraph splits lists", "intro\n- a\nmid\n- b", [
      { kind: "paragraph", text: "intro" },
      { kind: "list", items: ["a"] },
      { kind: "paragraph", text: "mid" },
      { kind: "list", items: ["b"] },
    ]],
    ["carriage returns dropped, emphasis and code marks stripped", "## **Bold** and __under__\r\n- `code` item\r\n", [
      { kind: "heading", level: 2, text: "Bold and under" },
      { kind: "list", items: ["code item"] },
    ]],
    ["empty blocks dropped", "# **  **\n- ``\n\n``", []],
    ["markup stays text", "<img src=x onerror=alert(1)>", [{ kind: "paragraph", text: "<img src=x onerror=alert(1)>" }]],
    ["nothing", "", []],
  ])("%s", (_n, text, want) => {
    expect(summaryBlocks(text)).toEqual(want);
  });
});

describe("export file", () => {
  it.each([
    ["2026-03-09T14:05:59Z", "md", "lorva-2026-03-09-14-05.md"],
    ["2026-12-31T23:59:30+03:00", "md", "lorva-2026-12-31-20-59.md"],
    ["2026-12-31T23:59:30-03:00", "txt", "lorva-2027-01-01-02-59.txt"],
    ["not a time", "txt", "lorva-meeting.txt"],
    ["", "md", "lorva-meeting.md"],
  ])("%s as %s is %s", (startedAt, format, want) => {
    expect(exportFileName(startedAt, format)).toBe(want);
  });

  it.each([
    ["a.md", "text/markdown;charset=utf-8"],
    ["a.TXT", "text/plain;charset=utf-8"],
    ["a.b.json", "application/json;charset=utf-8"],
    ["a.csv", "text/plain;charset=utf-8"],
    ["noext", "text/plain;charset=utf-8"],
  ])("%s downloads as %s", (name, want) => {
    expect(downloadType(name)).toBe(want);
  });
});

describe("meeting view", () => {
  const line = (id: number) => ({ id, channel: "speaker" as const, tStartMs: 0, original: "", translation: "", speaker: "", speakerName: "" });
  const answer = (id: number, utteranceId?: number | null) => ({ id, utteranceId, textTarget: "", textNative: "", accepted: false });

  it("puts answers under their line, those without a known line last", () => {
    const { under, loose } = answersByLine({
      utterances: [line(1), line(2)],
      suggestions: [answer(10, 2), answer(11), answer(12, 1), answer(13, null), answer(14, 2), answer(15, 99)],
    });
    expect(Object.fromEntries([...under].map(([k, v]) => [k, v.map((a) => a.id)]))).toEqual({ 1: [12], 2: [10, 14] });
    expect(loose.map((a) => a.id)).toEqual([11, 13, 15]);
  });

  it.each([
    ["mic", "V1", "Ann", "You"],
    ["speaker", "V1", "Ann", "Ann"],
    ["speaker", "V1", "", "V1"],
    ["speaker", "", "", "Them"],
  ] as const)("%s line of voice %j named %j reads %j", (channel, speaker, speakerName, want) => {
    expect(speakerLabel({ channel, speaker, speakerName })).toBe(want);
  });
});

describe("meeting dates", () => {
  const MEETING = {
    id: "m1", startedAt: "2026-03-09T14:05:59Z", endedAt: null, durationSec: 75, langs: { source: "", target: "ru" },
    presetName: "", summary: "", firstLine: "Numbers for the quarter",
  };
  // the spans of the meeting's button, in order
  const spans = (html: string) => [...html.matchAll(/<span>([^<]*)<\/span>/g)].map((m) => m[1]);

  it.each(["en", "ru"] as const)("the Session screen's recent meetings show the start as History does (%s)", (locale) => {
    historyStore.set({ ...initialHistory, list: [MEETING] });
    setLocale(locale);
    try {
      const want = localDateTime(MEETING.startedAt, locale);
      expect(spans(renderToStaticMarkup(createElement(SessionScreen)))).toContain(want);
      expect(renderToStaticMarkup(createElement(HistoryColumn, { busy: false, onClear: () => {} }))).toContain(`>${want}<`);
    } finally {
      setLocale("en");
      historyStore.set(initialHistory);
    }
  });

  it.each(["en", "ru"] as const)("search hits show the start as the meetings do (%s)", (locale) => {
    const hit = { meetingId: "m1", utteranceId: 4, startedAt: MEETING.startedAt, tStartMs: 12_000, channel: "mic", original: "burn", translation: "" };
    historyStore.set({ ...initialHistory, list: [MEETING], query: "burn", hits: [hit] });
    setLocale(locale);
    try {
      const html = renderToStaticMarkup(createElement(HistoryColumn, { busy: false, onClear: () => {} }));
      expect(html).toContain(`>${localDateTime(MEETING.startedAt, locale)} · 0:12 · `);
    } finally {
      setLocale("en");
      historyStore.set(initialHistory);
    }
  });
});
