export function Kbd({ text, className = "" }: { text: string; className?: string }) {
  return (
    <kbd className={`rounded-[6px] border border-line bg-ink/10 px-1.5 py-0.5 font-mono text-[11px] whitespace-nowrap ${className}`}>
      {text}
    </kbd>
  );
}
