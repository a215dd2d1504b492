import type { ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-accent text-accent-ink border border-transparent hover:brightness-110",
  ghost: "bg-transparent text-ink border border-line hover:bg-ink/10",
  danger: "bg-transparent text-error border border-error/60 hover:bg-error/10",
};
const SIZES: Record<ButtonSize, string> = {
  sm: "h-8 px-3 text-[13px] font-semibold rounded-btn",
  md: "h-10 px-4 text-sm font-semibold rounded-btn",
  lg: "h-14 px-6 text-base font-bold rounded-panel",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** A small pulsing dot before the label. */
  pulse?: boolean;
}

export function Button({ variant = "primary", size = "md", pulse, type = "button", className = "", children, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      data-variant={variant}
      data-size={size}
      className={`inline-flex items-center justify-center gap-2 transition active:scale-[0.97] disabled:cursor-not-allowed disabled:opacity-40 disabled:active:scale-100 ${VARIANTS[variant]} ${SIZES[size]} ${className}`}
      {...rest}
    >
      {pulse && <span aria-hidden="true" className="pulse inline-block h-2 w-2 rounded-full bg-current" />}
      {children}
    </button>
  );
}
