import { fileNameOf } from "../../shared/stores/contextFiles";
import type { FileOps } from "../hostFiles";
import { downloadType, extensionOf } from "./exportFile";

export const DOWNLOAD_RELEASE_MS = 1000;

/**
 * Saves the text under the suggested name: through the shell's save dialog
 * when it has one, otherwise as a browser download. Resolves with the name
 * of the file written (the one the user chose in the dialog), or null when
 * the user cancelled the dialog; rejects when the file could not be written.
 */
export async function saveToFile(name: string, text: string, ops: FileOps | undefined): Promise<string | null> {
  if (ops?.saveDialog && ops.writeTextFile) {
    const ext = extensionOf(name);
    const path = await ops.saveDialog(name, [{ name: ext.toUpperCase(), extensions: [ext] }]);
    if (!path) return null;
    await ops.writeTextFile(path, text);
    return fileNameOf(path);
  }
  const url = URL.createObjectURL(new Blob([text], { type: downloadType(name) }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
  return name;
}
