import { BRIDGE_GLOBAL } from "./bridgeName";
import type { Mock } from "../mock/mock";
import type { HostBridge } from "./host";

type Handler = (payload: any) => void;

/** True when the application shell's bridge is present; decided once at load. */
export const inHost: boolean = BRIDGE_GLOBAL in globalThis;

/**
 * The shell answers a command it does not know with exactly this text. Only
 * this form counts as a missing command: other errors that merely contain
 * "not found" are real failures and reject.
 */
export function unknownCommandText(name: string): string {
  return `Command ${name} not found`;
}

// The bridge stands below the stores and the dictionaries: each page's entry
// says how a missing command is shown.
let unknownCommand: (name: string) => void = () => {};
export function onUnknownCommand(report: (name: string) => void): void {
  unknownCommand = report;
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** Pressing an element with this attribute (outside its controls) moves the window. */
export const DRAG_REGION_ATTR = "data-lorva-drag-region";

export type WindowOps = Pick<HostBridge, "startResizeDragging" | "onMoved" | "onResized">;

/** The shell's window operations (each may be missing), or none outside the shell. */
export function windowOps(): WindowOps | undefined {
  return inHost ? (globalThis as unknown as Record<string, WindowOps>)[BRIDGE_GLOBAL] : undefined;
}

let hostModule: Promise<typeof import("./host")> | undefined;
const host = () => (hostModule ??= import("./host"));

/**
 * The mock serves plain browsers only. A page of the application's own scheme
 * without the bridge is a broken start, not a preview: it must never fall
 * back to fake sign-in, history or reports.
 */
export function mockAllowed(host: boolean, protocol: string | undefined): boolean {
  return !host && protocol !== "lorva:";
}

let mockInstance: Promise<Mock> | undefined;
export function mock(): Promise<Mock> {
  if (!mockAllowed(inHost, globalThis.location?.protocol)) {
    return Promise.reject(new Error("the application bridge is missing"));
  }
  return (mockInstance ??= import("../mock/mock").then((m) => m.getMock()));
}

export async function invoke<T = unknown>(name: string, args: object = {}): Promise<T> {
  if (!inHost) return (await mock()).invoke(name, args) as Promise<T>;
  const h = await host();
  try {
    return (await h.hostInvoke(name, args)) as T;
  } catch (err) {
    const text = errorText(err);
    if (text === unknownCommandText(name)) {
      unknownCommand(name);
      return undefined as T;
    }
    throw new Error(text);
  }
}

// The unsubscribe function is returned at once; a registration confirmed
// after cancellation is removed as soon as it arrives. The shell may deliver
// before it confirms, so every delivery checks that the listener still wants it.
export function listen(event: string, handler: Handler): () => void {
  let cancelled = false;
  let stop: (() => void) | undefined;
  const deliver: Handler = (payload) => {
    if (!cancelled) handler(payload);
  };
  const settle = (fn: () => void) => {
    if (cancelled) fn();
    else stop = fn;
  };
  if (!inHost) {
    mock().then((m) => settle(m.listen(event, deliver)), () => {});
  } else {
    host()
      .then((h) => h.hostListen(event, deliver).then((id) => settle(() => h.hostUnlisten(id))))
      .catch(() => {});
  }
  return () => {
    if (cancelled) return;
    cancelled = true;
    stop?.();
  };
}

export async function emitToSelf(event: string, payload: unknown): Promise<void> {
  if (!inHost) (await mock()).emitLocal(event, payload);
  else await (await host()).hostEmitToSelf(event, payload);
}

export function openExternal(url: string): Promise<void> {
  if (!inHost) {
    window.open(url, "_blank", "noopener,noreferrer");
    return Promise.resolve();
  }
  return invoke<void>("open_external", { url });
}

export function restartApp(): Promise<void> {
  if (!inHost) {
    location.reload();
    return Promise.resolve();
  }
  return invoke<void>("restart_app");
}
