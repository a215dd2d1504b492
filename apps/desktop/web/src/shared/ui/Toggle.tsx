import type { ButtonHTMLAttributes } from "react";

export interface ChipProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  active?: boolean;
}

export function Chip({ active = false, className = "", type = "button", ...rest }: ChipProps) {
  return (
    <button
      type={type}
      aria-pressed={active}
      className={`inline-flex h-8 items-center rounded-chip border px-3 text-[13px] font-semibold transition disabled:cursor-not-allowed disabled:opacity-40 ${
        active ? "border-accent bg-accent/15 text-ink" : "border-line bg-ink/10 text-mute hover:text-ink"
      } ${className}`}
      {...rest}
    />
  );
}

export interface SwitchProps {
  checked: boolean;
  onChange?: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
  className?: string;
}

export function Switch({ checked, onChange, disabled, label, className = "" }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange?.(!checked)}
      className={`relative inline-flex h-6 w-11 flex-none items-center rounded-chip border border-line transition disabled:cursor-not-allowed disabled:opacity-40 ${
        checked ? "bg-accent" : "bg-ink/15"
      } ${className}`}
    >
      <span
        aria-hidden="true"
        className={`absolute h-[18px] w-[18px] rounded-full bg-ink shadow transition-[left] ${checked ? "left-[22px]" : "left-[2px]"}`}
      />
    </button>
  );
}
