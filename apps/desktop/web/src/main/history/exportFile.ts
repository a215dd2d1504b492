// Exported meetings are named by their start in UTC, so the name does not
// depend on the zone the file is saved in.
export function exportFileName(startedAt: string, format: string): string {
  const ms = Date.parse(startedAt);
  if (!Number.isFinite(ms)) return `lorva-meeting.${format}`;
  const stamp = new Date(ms).toISOString().slice(0, 16).replace(/[T:]/g, "-");
  return `lorva-${stamp}.${format}`;
}

const DOWNLOAD_TYPES: Record<string, string> = {
  md: "text/markdown",
  txt: "text/plain",
  json: "application/json",
};

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function downloadType(name: string): string {
  return `${DOWNLOAD_TYPES[extensionOf(name)] ?? "text/plain"};charset=utf-8`;
}
