import type { MouseEvent } from "react";
import { windowOps } from "../shared/bridge/ipc";
import { useI18n } from "../shared/stores/locale";

export const DIRECTIONS = ["North", "South", "East", "West", "NorthWest", "NorthEast", "SouthWest", "SouthEast"] as const;

function startResize(e: MouseEvent, direction: string): void {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  windowOps()?.startResizeDragging?.(direction).catch(() => {});
}

export function ResizeHandles() {
  const { t } = useI18n();
  return (
    <>
      {DIRECTIONS.map((d) => (
        <div key={d} className={`ov-edge ov-edge-${d}`} data-hit data-edge={d} onMouseDown={(e) => startResize(e, d)} />
      ))}
      <svg className="ov-grip" viewBox="0 0 14 14" role="img" aria-label={t("overlay.resize")}>
        <path d="M13 5L5 13M13 9L9 13" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
      </svg>
    </>
  );
}
