import { useEffect, useState, type DragEvent } from "react";
import { inHost } from "../../shared/bridge/ipc";
import { formatSize } from "../../shared/format";
import { useStore } from "../../shared/store";
import { CONTEXT_FILE_TYPES, contextFiles, contextFilesStore, MAX_CONTEXT_FILES } from "../../shared/stores/contextFiles";
import { useI18n } from "../../shared/stores/locale";
import { showToast } from "../../shared/stores/toasts";
import { Button, Panel } from "../../shared/ui/kit";
import { fileOps, onFileDrop } from "../hostFiles";

const STATUS_CLASS = {
  ready: "border-accent text-ink",
  failed: "border-error text-error",
  processing: "border-line text-dim",
} as const;

// A saved preset's documents. Paths reach the host only from its own dialog
// or from a drop: the page never makes one up.
export function FilesPanel({ presetId }: { presetId: string }) {
  const { t } = useI18n();
  const s = useStore(contextFilesStore);
  const [over, setOver] = useState(false);
  const full = s.files.length >= MAX_CONTEXT_FILES;

  useEffect(() => {
    void contextFiles.show(presetId);
    const stopDrops = onFileDrop((paths) => void contextFiles.upload(paths));
    return () => {
      stopDrops();
      contextFiles.hide();
    };
  }, [presetId]);

  const browse = async () => {
    const open = fileOps()?.openDialog;
    if (!open) {
      showToast(t("context.filesNoDialog"));
      return;
    }
    const paths = await open(t("context.filesDialogTitle"), true, [{ name: "Documents", extensions: [...CONTEXT_FILE_TYPES] }]).catch(() => []);
    if (paths.length) await contextFiles.upload(paths);
  };

  const dragOver = (e: DragEvent) => {
    e.preventDefault();
    setOver(true);
  };
  // Inside the shell the window's own drop notice carries the paths.
  const drop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    if (inHost) return;
    const names = Array.from(e.dataTransfer.files, (f) => f.name);
    if (names.length) void contextFiles.upload(names);
  };

  return (
    <div className="flex flex-col gap-2" data-files-panel>
      <div
        data-drop-zone
        onDragOver={dragOver}
        onDragLeave={() => setOver(false)}
        onDrop={drop}
        className={`flex flex-wrap items-center justify-between gap-3 rounded-panel border border-dashed p-4 text-sm ${
          over ? "border-accent bg-accent/10" : "border-line"
        }`}
      >
        <span className="text-mute">{full ? t("context.filesFull", { n: MAX_CONTEXT_FILES }) : t("context.filesDrop")}</span>
        <Button size="sm" variant="ghost" disabled={s.uploading || full} onClick={() => void browse()}>
          {s.uploading ? t("context.fileUploading") : t("context.filesBrowse")}
        </Button>
      </div>
      {s.error && (
        <p role="alert" className="text-xs text-error">
          {s.error}
        </p>
      )}
      {s.loading && s.files.length === 0 && <p className="text-xs text-dim">{t("common.loading")}</p>}
      {s.files.length > 0 && (
        <Panel padding="sm" className="flex flex-col gap-2">
          {s.files.map((f) => (
            <div key={f.id} className="flex items-center gap-3" data-file={f.filename}>
              <div className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-sm">{f.filename}</span>
                <span className="text-xs text-dim">
                  {formatSize(f.size)}
                  {f.status === "failed" && f.reason ? ` · ${f.reason}` : ""}
                </span>
              </div>
              <span data-status={f.status} className={`rounded-chip border px-2 py-0.5 text-xs font-semibold ${STATUS_CLASS[f.status] ?? STATUS_CLASS.processing}`}>
                {t(`context.fileStatus.${f.status}`)}
              </span>
              <button
                type="button"
                aria-label={t("context.fileRemove")}
                className="h-7 w-7 rounded-btn text-mute hover:bg-ink/10 hover:text-ink"
                onClick={() => void contextFiles.remove(f.id).catch(() => {})}
              >
                ×
              </button>
            </div>
          ))}
        </Panel>
      )}
    </div>
  );
}
