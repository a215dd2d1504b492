// Summaries come from the service in a light Markdown. They are turned into
// plain blocks and drawn as text: no markup of theirs ever reaches the page
// as HTML.
export type SummaryBlock =
  | { kind: "heading"; level: 1 | 2 | 3; text: string }
  | { kind: "list"; items: string[] }
  | { kind: "paragraph"; text: string };

const HEADING = /^(#{1,3})\s+(.*)$/;
const ITEM = /^\s*(?:[-*•]|\d+[.)])\s+(.*)$/;

/** Drops the emphasis and code marks, keeping what they enclose. */
export function cleanInline(text: string): string {
  return text
    .replace(/\*\*(.+?)\*\*/g, "$1")
    .replace(/__(.+?)__/g, "$1")
    .replace(/`([^`]*)`/g, "$1")
    .trim();
}

export function summaryBlocks(text: string): SummaryBlock[] {
  const blocks: SummaryBlock[] = [];
  let paragraph: string[] = [];
  const closeParagraph = () => {
    if (paragraph.length) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    paragraph = [];
  };
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\r$/, "").trimEnd();
    if (line.trim() === "") {
      closeParagraph();
      continue;
    }
    const heading = HEADING.exec(line.trim());
    if (heading) {
      closeParagraph();
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3, text: heading[2] });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      closeParagraph();
      const last = blocks.at(-1);
      if (last?.kind === "list") last.items.push(item[1]);
      else blocks.push({ kind: "list", items: [item[1]] });
      continue;
    }
    paragraph.push(line.trim());
  }
  closeParagraph();
  return blocks.flatMap((b): SummaryBlock[] => {
    if (b.kind === "list") {
      const items = b.items.map(cleanInline).filter((x) => x !== "");
      return items.length ? [{ kind: "list", items }] : [];
    }
    const cleaned = cleanInline(b.text);
    return cleaned ? [{ ...b, text: cleaned }] : [];
  });
}
