// Page side of the application shell's bridge. The shell injects the global
// object below into the top frame of its own pages before any page script
// runs. Messages cross it as JSON text so that key order survives.
export interface HostBridge {
  /** Label of the window this page runs in ("main", "overlay", "prompter"). */
  readonly label: string;
  /** Resolves with the reply as JSON text; rejects with the error text. */
  invoke(cmd: string, argsJson: string): Promise<string>;
  /** Resolves with a registration id once the shell has registered the handler. */
  listen(event: string, handler: (payloadJson: string) => void): Promise<number>;
  unlisten(id: number): void;
  emitTo(label: string, event: string, payloadJson: string): Promise<void>;
  // Window operations: a shell that lacks them leaves them out, so every use
  // checks first.
  /** Starts the window manager's resize drag from the given edge or corner ("North", "SouthEast", …). */
  startResizeDragging?(direction: string): Promise<void>;
  /** Calls the handler after each move of this window; returns the function that stops it. */
  onMoved?(handler: () => void): () => void;
  /** Calls the handler after each resize of this window; returns the function that stops it. */
  onResized?(handler: () => void): () => void;
  // File operations. Paths the user picks in a dialog or drops on the window
  // become readable and writable for the page; no other path is. The paths
  // of dropped files arrive as the window's own event "lorva://drag-drop"
  // with {paths}.
  /** The open dialog; options as JSON text ({multiple, filters}); resolves with a path, a list of paths or null (cancelled), as JSON text. */
  openDialog?(optionsJson: string): Promise<string>;
  /** The save dialog; options as JSON text ({defaultPath, filters}); resolves with the chosen path or null (cancelled), as JSON text. */
  saveDialog?(optionsJson: string): Promise<string>;
  /** Writes the text, as UTF-8, to a path picked or dropped before. */
  writeTextFile?(path: string, contents: string): Promise<void>;
}

import { BRIDGE_GLOBAL } from "./bridgeName";

function bridge(): HostBridge {
  return (globalThis as unknown as Record<string, HostBridge>)[BRIDGE_GLOBAL];
}

function parse(text: string | null | undefined): unknown {
  if (text === undefined || text === null || text === "") return undefined;
  return JSON.parse(text);
}

export async function hostInvoke(cmd: string, args: object): Promise<unknown> {
  return parse(await bridge().invoke(cmd, JSON.stringify(args)));
}

export function hostListen(event: string, handler: (payload: unknown) => void): Promise<number> {
  return bridge().listen(event, (json) => handler(parse(json)));
}

export function hostUnlisten(id: number): void {
  bridge().unlisten(id);
}

export function hostEmitToSelf(event: string, payload: unknown): Promise<void> {
  const b = bridge();
  return b.emitTo(b.label, event, JSON.stringify(payload ?? null));
}
