import type { ReactNode } from "react";
import { DRAG_REGION_ATTR } from "../shared/bridge/ipc";
import { useI18n } from "../shared/stores/locale";
import { ResizeHandles } from "./ResizeHandles";

const DRAG = { [DRAG_REGION_ATTR]: "" };

interface HeaderProps {
  title: string;
  engine: string;
  unlocked: boolean;
  closeLabel: string;
  onClose: () => void;
}

/** One panel: its header with the given controls, its content and the resize handles. */
export function OverlayPanel({ kind, controls, children, ...header }: HeaderProps & { kind: "speech" | "prompter"; controls: ReactNode; children?: ReactNode }) {
  return (
    <section className={`ov-panel ov-glass ${kind === "prompter" ? "ov-prompter" : ""}`} data-panel={kind}>
      <Header {...header}>{controls}</Header>
      {children}
      <ResizeHandles />
    </section>
  );
}

// Pressing the header (outside its controls) moves the window: the shell
// starts the move for elements carrying the drag-region attribute.
function Header(props: HeaderProps & { children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="ov-header" data-hit {...DRAG}>
      <span className="ov-grabber" aria-hidden="true" {...DRAG} />
      <span className={`ov-dot ${props.engine === "listening" ? "pulse" : ""}`} data-engine={props.engine} {...DRAG} />
      <span className="ov-title" title={t("overlay.dragToMove")} {...DRAG}>
        {props.title}
      </span>
      {props.unlocked && (
        <span className="ov-scrollmode" {...DRAG}>
          {t("overlay.scrollMode")}
        </span>
      )}
      <div className="ov-header-actions">
        {props.children}
        <button type="button" className="ov-icon" aria-label={props.closeLabel} title={props.closeLabel} onClick={props.onClose}>
          ×
        </button>
      </div>
    </header>
  );
}

export function OvSwitch({ label, checked, onChange, title }: { label: string; checked: boolean; onChange: (on: boolean) => void; title?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      title={title}
      className={`ov-switch ${checked ? "ov-switch-on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span className="ov-switch-track" aria-hidden="true">
        <span className="ov-switch-thumb" />
      </span>
      {label}
    </button>
  );
}
