import type { HTMLAttributes } from "react";

export type PanelPadding = "none" | "sm" | "md" | "lg";

const PADDING: Record<PanelPadding, string> = { none: "", sm: "p-3", md: "p-4", lg: "p-6" };

export interface PanelProps extends HTMLAttributes<HTMLDivElement> {
  variant?: "solid" | "glass";
  padding?: PanelPadding;
}

export function Panel({ variant = "solid", padding = "md", className = "", ...rest }: PanelProps) {
  const surface = variant === "glass" ? "glass" : "rounded-panel border border-line bg-ink/5";
  return <div className={`${surface} ${PADDING[padding]} ${className}`} {...rest} />;
}
