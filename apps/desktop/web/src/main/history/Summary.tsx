import { useMemo } from "react";
import { summaryBlocks } from "./summaryBlocks";

// Every block is drawn as text content: the service's markup never becomes HTML.
export function Summary({ text }: { text: string }) {
  const blocks = useMemo(() => summaryBlocks(text), [text]);
  if (!blocks.length) return null;
  return (
    <div data-summary className="flex flex-col gap-2">
      {blocks.map((b, i) => {
        const space = i > 0 ? "mt-2" : "";
        switch (b.kind) {
          case "heading":
            return b.level === 1 ? (
              <h3 key={i} className={`text-[15px] font-semibold ${space}`}>
                {b.text}
              </h3>
            ) : (
              <h4 key={i} className={`text-[13px] font-semibold ${space}`}>
                {b.text}
              </h4>
            );
          case "list":
            return (
              <ul key={i} className="list-disc pl-5 text-sm">
                {b.items.map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            );
          case "paragraph":
            return (
              <p key={i} className="text-sm text-mute">
                {b.text}
              </p>
            );
        }
      })}
    </div>
  );
}
