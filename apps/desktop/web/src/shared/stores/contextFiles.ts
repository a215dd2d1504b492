// The context documents of the preset being edited. One store for the page;
// answers and upload batches that belong to another preset than the open one
// leave it alone.
import { api } from "../bridge/api";
import type { ContextFile } from "../bridge/types";
import { createStore } from "../store";
import { t } from "./locale";
import { failureMessage } from "./serviceErrors";
import { showToast, toastError } from "./toasts";

export const MAX_CONTEXT_FILES = 10;
export const CONTEXT_FILE_TYPES = ["pdf", "docx", "txt", "md", "csv"] as const;
export const FILES_POLL_MS = 2000;

export interface ContextFilesState {
  presetId: string | null;
  files: ContextFile[];
  loading: boolean;
  uploading: boolean;
  error: string | null;
}

export const initialContextFiles: ContextFilesState = { presetId: null, files: [], loading: false, uploading: false, error: null };

export type ContextFilesChange =
  | { type: "open"; presetId: string | null }
  | { type: "loaded"; presetId: string; files: ContextFile[] }
  | { type: "uploading"; presetId: string; flag: boolean }
  | { type: "uploaded"; presetId: string; file: ContextFile }
  | { type: "removed"; fileId: string }
  | { type: "error"; presetId: string; message: string };

export function contextFilesReduce(s: ContextFilesState, c: ContextFilesChange): ContextFilesState {
  if (c.type !== "open" && c.type !== "removed" && c.presetId !== s.presetId) return s;
  switch (c.type) {
    case "open":
      if (c.presetId === s.presetId) return s;
      return { ...initialContextFiles, presetId: c.presetId, loading: c.presetId !== null };
    case "loaded":
      return { ...s, files: c.files, loading: false, error: null };
    case "uploading":
      return { ...s, uploading: c.flag, error: c.flag ? null : s.error };
    case "uploaded": {
      const known = s.files.some((f) => f.id === c.file.id);
      const files = known ? s.files.map((f) => (f.id === c.file.id ? c.file : f)) : [...s.files, c.file];
      return { ...s, files, uploading: false, error: null };
    }
    case "removed":
      return { ...s, files: s.files.filter((f) => f.id !== c.fileId) };
    case "error":
      return { ...s, error: c.message, loading: false, uploading: false };
  }
}

/** The paths a batch uploads: as many as still fit beside the files shown. */
export function batchPaths(paths: readonly string[], shown: number): string[] {
  return paths.slice(0, Math.max(0, MAX_CONTEXT_FILES - shown));
}

/** The last component of a path, split at either kind of slash. */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** Whether the file's name ends in one of the accepted extensions, in any case. */
export function isContextFileType(path: string): boolean {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && (CONTEXT_FILE_TYPES as readonly string[]).includes(name.slice(dot + 1).toLowerCase());
}

export const contextFilesStore = createStore<ContextFilesState>(initialContextFiles);
const apply = (c: ContextFilesChange) => contextFilesStore.set((s) => contextFilesReduce(s, c));

// The panel showing the files: polling runs only while it is open for the
// preset it started with. Each open gets a new generation, so a fetch that
// was under way when the panel closed schedules nothing.
let generation = 0;
let shownFor: string | null = null;
let pollTimer: ReturnType<typeof setTimeout> | undefined;
/** The presets with a batch under way: one batch per preset. */
const batches = new Set<string>();

const stillShown = (presetId: string, gen: number) =>
  gen === generation && shownFor === presetId && contextFilesStore.get().presetId === presetId;

function schedulePoll(presetId: string, gen: number): void {
  if (pollTimer !== undefined || !stillShown(presetId, gen)) return;
  if (!contextFilesStore.get().files.some((f) => f.status === "processing")) return;
  pollTimer = setTimeout(() => {
    pollTimer = undefined;
    void fetchFiles(presetId, gen);
  }, FILES_POLL_MS);
}

async function fetchFiles(presetId: string, gen: number): Promise<void> {
  try {
    apply({ type: "loaded", presetId, files: await api.filesList(presetId) });
  } catch (err) {
    apply({ type: "error", presetId, message: failureMessage(err) });
  }
  schedulePoll(presetId, gen);
}

export const contextFiles = {
  /** The panel opens for a preset: the store follows it and the list is fetched. */
  show(presetId: string): Promise<void> {
    clearTimeout(pollTimer);
    pollTimer = undefined;
    const gen = ++generation;
    shownFor = presetId;
    apply({ type: "open", presetId });
    if (batches.has(presetId)) apply({ type: "uploading", presetId, flag: true });
    return fetchFiles(presetId, gen);
  },
  /** The panel closes: polling stops. */
  hide(): void {
    clearTimeout(pollTimer);
    pollTimer = undefined;
    generation++;
    shownFor = null;
  },
  /**
   * Uploads the paths to the open preset one after another, as many as fit;
   * the first failure ends the batch. Paths of another type than the accepted
   * ones are left out, whether dropped or picked (a dialog lets one type any
   * name), and named in a toast. The batch stays with its preset when another
   * one is opened meanwhile. A batch that arrives while the preset's own runs
   * is ignored.
   */
  async upload(paths: readonly string[]): Promise<void> {
    const { presetId, files } = contextFilesStore.get();
    if (presetId === null || batches.has(presetId)) return;
    const refused = paths.filter((p) => !isContextFileType(p));
    if (refused.length > 0) {
      const names = refused.map(fileNameOf).join(", ");
      showToast(t("context.fileType", { names, types: CONTEXT_FILE_TYPES.join(", ") }), "error");
    }
    batches.add(presetId);
    try {
      for (const path of batchPaths(paths.filter(isContextFileType), files.length)) {
        apply({ type: "uploading", presetId, flag: true });
        try {
          const file = await api.filesUpload(presetId, path);
          if (!file) {
            apply({ type: "uploading", presetId, flag: false });
            continue;
          }
          apply({ type: "uploaded", presetId, file });
          showToast(t("context.fileUploaded", { name: fileNameOf(path) }));
          // a file still being indexed is followed even when the polling had ended
          schedulePoll(presetId, generation);
        } catch (err) {
          apply({ type: "error", presetId, message: failureMessage(err) });
          toastError(err);
          return;
        }
      }
    } finally {
      batches.delete(presetId);
    }
  },
  async remove(fileId: string): Promise<void> {
    const { presetId } = contextFilesStore.get();
    if (presetId === null) return;
    await api.filesDelete(presetId, fileId);
    apply({ type: "removed", fileId });
  },
};

/** Back to the start (tests). */
export function resetContextFiles(): void {
  contextFiles.hide();
  batches.clear();
  contextFilesStore.set(initialContextFiles);
}
