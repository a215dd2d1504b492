// Plain rules of the Session and Live screens, apart from the drawing so
// tables can test them.
import type { DeviceInfo } from "../../shared/bridge/types";

export const LATENCY_WARN_MS = 2500;

/** Latency as shown: seconds with one decimal; "—" before the first report. */
export function latencyText(totalMs: number | null | undefined): string {
  if (typeof totalMs !== "number" || !Number.isFinite(totalMs)) return "—";
  return `${(totalMs / 1000).toFixed(1)} s`;
}

export const latencyWarn = (totalMs: number | null | undefined) => typeof totalMs === "number" && totalMs > LATENCY_WARN_MS;

/** A level (nominally 0..1) as a whole percentage 0..100. */
export function levelPercent(level: number): number {
  const v = Number.isFinite(level) ? level : 0;
  return Math.round(Math.min(1, Math.max(0, v)) * 100);
}

/** The output device shown: the stored one, else the default, else the first. */
export function outputDeviceValue(outputs: DeviceInfo[], stored: string): string {
  if (stored && outputs.some((d) => d.id === stored)) return stored;
  return (outputs.find((d) => d.isDefault || d.default) ?? outputs[0])?.id ?? "";
}

export interface EngineLine {
  key: string;
  vars?: Record<string, string>;
  tone: "accent" | "warn" | "error" | "dim";
  pulse: boolean;
}

export function engineLine(engine: string): EngineLine {
  if (engine.startsWith("error:")) return { key: "home.state.error", vars: { code: engine.slice(6) }, tone: "error", pulse: false };
  switch (engine) {
    case "listening":
      return { key: "home.state.listening", tone: "accent", pulse: true };
    case "paused":
    case "reconnecting":
      return { key: `home.state.${engine}`, tone: "warn", pulse: false };
    case "connecting":
    case "stopped":
      return { key: `home.state.${engine}`, tone: "dim", pulse: false };
    default:
      return { key: "home.state.idle", tone: "dim", pulse: false };
  }
}
