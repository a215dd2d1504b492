import type { ReactNode } from "react";

export interface SliderProps {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange?: (value: number) => void;
  /** Shown to the right, in a fixed-width box. */
  valueText?: ReactNode;
  label?: string;
  id?: string;
}

export function Slider({ value, min, max, step = 1, onChange, valueText, label, id }: SliderProps) {
  const share = max > min ? Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100)) : 0;
  return (
    <div className="flex items-center gap-3">
      <input
        id={id}
        type="range"
        aria-label={label}
        className="lorva-range h-1.5 flex-1 rounded-chip"
        style={{ background: `linear-gradient(to right, var(--accent) ${share}%, var(--ink-15) ${share}%)` }}
        value={value}
        min={min}
        max={max}
        step={step}
        onChange={(e) => onChange?.(Number(e.target.value))}
      />
      {valueText !== undefined && <span className="w-12 text-right font-mono text-xs text-mute">{valueText}</span>}
    </div>
  );
}
