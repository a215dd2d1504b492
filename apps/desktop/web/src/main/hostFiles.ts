// The shell's file dialogs, file writing and drop notices, as the main
// window's screens use them. Each may be missing: callers check first.
import { BRIDGE_GLOBAL } from "../shared/bridge/bridgeName";
import type { HostBridge } from "../shared/bridge/host";
import { inHost, listen } from "../shared/bridge/ipc";
import { isObject } from "../shared/store";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileOps {
  /** The chosen path, or null when the dialog was cancelled. */
  saveDialog?(defaultPath: string, filters: FileFilter[]): Promise<string | null>;
  writeTextFile?(path: string, text: string): Promise<void>;
  /** The chosen paths; none when the dialog was cancelled. `title` names what is chosen. */
  openDialog?(title: string, multiple: boolean, filters: FileFilter[]): Promise<string[]>;
}

/** The window's event carrying the paths of files dropped on it. */
export const DROP_EVENT = "lorva://drag-drop";

function paths(value: unknown): string[] {
  const list = Array.isArray(value) ? value : [value];
  return list.filter((p): p is string => typeof p === "string" && p !== "");
}

function reply(json: string): unknown {
  return json ? JSON.parse(json) : null;
}

/** The shell's file operations, or none outside the shell. */
export function fileOps(): FileOps | undefined {
  if (!inHost) return undefined;
  const b = (globalThis as unknown as Record<string, HostBridge>)[BRIDGE_GLOBAL];
  const ops: FileOps = {};
  if (b.saveDialog)
    ops.saveDialog = async (defaultPath, filters) => paths(reply(await b.saveDialog!(JSON.stringify({ defaultPath, filters }))))[0] ?? null;
  if (b.writeTextFile) ops.writeTextFile = (path, text) => b.writeTextFile!(path, text);
  if (b.openDialog) ops.openDialog = async (title, multiple, filters) =>
      paths(reply(await b.openDialog!(JSON.stringify({ title, multiple, filters }))));
  return ops;
}

/** Calls the handler with the paths of each drop on the window (inside the shell only); returns the function that stops it. */
export function onFileDrop(handler: (paths: string[]) => void): () => void {
  if (!inHost) return () => {};
  return listen(DROP_EVENT, (payload) => {
    const dropped = isObject(payload) ? paths(payload.paths) : [];
    if (dropped.length) handler(dropped);
  });
}
