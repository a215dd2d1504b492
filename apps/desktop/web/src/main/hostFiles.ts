import { BRIDGE_GLOBAL } from "../shared/bridge/bridgeName";
import type { HostBridge } from "../shared/bridge/host";
import { inHost } from "../shared/bridge/ipc";

export type FileOps = Pick<HostBridge, "saveDialog" | "writeTextFile" | "openDialog" | "onDragDrop">;

/** The shell's file operations (each may be missing), or none outside the shell. */
export function fileOps(): FileOps | undefined {
  return inHost ? (globalThis as unknown as Record<string, FileOps>)[BRIDGE_GLOBAL] : undefined;
}
