import type { MeetingRecord } from "../bridge/types";

const two = (n: number) => String(n).padStart(2, "0");
export const mmss = (ms: number) => `${two(Math.floor(ms / 60000))}:${two(Math.floor(ms / 1000) % 60)}`;
const who = (channel: string) => (channel === "mic" ? "You" : "Them");
const duration = (sec: number) => `${Math.floor(sec / 60)} min ${sec % 60} s`;

export function exportMeeting(m: MeetingRecord, format: "md" | "txt", withTranslation: boolean): string {
  const langs = (arrow: string) => `${m.langs.source || "auto"} ${arrow} ${m.langs.target}`;
  const summary = m.summary.trim();
  const lines: string[] = [];
  if (format === "txt") {
    lines.push(`Meeting ${m.startedAt}  (${duration(m.durationSec)}, ${langs("->")})`, "");
    if (summary) lines.push("SUMMARY", summary, "");
    lines.push("TRANSCRIPT");
    for (const u of m.utterances) {
      lines.push(`[${mmss(u.tStartMs)}] ${who(u.channel)}: ${u.original}`);
      if (withTranslation && u.translation) lines.push(`        ${u.translation}`);
    }
    return lines.join("\n");
  }
  lines.push(`# Meeting ${m.startedAt}`, "", `- Duration: ${duration(m.durationSec)}`, `- Languages: ${langs("→")}`);
  if (m.presetName) lines.push(`- Preset: ${m.presetName}`);
  lines.push("");
  if (summary) lines.push("## Summary", "", summary, "");
  lines.push("## Transcript", "");
  for (const u of m.utterances) {
    lines.push(`**${who(u.channel)} [${mmss(u.tStartMs)}]:** ${u.original}`);
    if (withTranslation && u.translation) lines.push(`> ${u.translation}`);
    lines.push("");
  }
  if (m.suggestions.length) {
    lines.push("## AI answers", "");
    for (const s of m.suggestions) {
      lines.push(`- ${s.textTarget}`);
      if (s.textNative) lines.push(`  (${s.textNative})`);
    }
  }
  return lines.join("\n");
}
