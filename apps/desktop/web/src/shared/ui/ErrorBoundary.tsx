import { Component, type ErrorInfo, type ReactNode } from "react";
import { t } from "../stores/locale";
import { api } from "../bridge/api";

const NAME = /^[A-Za-z][A-Za-z0-9_]{0,31}$/;

// Only the error's class name leaves the page, never its message or stack.
export function errorReportName(err: unknown): string {
  let name: string;
  if (err instanceof Error) name = err.name || err.constructor?.name || "";
  else if (err === null) name = "null";
  else if (typeof err === "object") name = (err as object).constructor?.name ?? "Object";
  else name = typeof err;
  return NAME.test(name) ? name : "error";
}

interface Props {
  scope: string;
  fallback?: ReactNode;
  children?: ReactNode;
}

export class ErrorBoundary extends Component<Props, { crashed: boolean }> {
  state = { crashed: false };

  static getDerivedStateFromError() {
    return { crashed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    api.reportError("render_error", errorReportName(error), this.props.scope).catch(() => {});
  }

  render() {
    if (!this.state.crashed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div role="alert" className="glass m-6 flex flex-col gap-3 p-6">
        <h2 className="text-lg font-bold">{t("common.crashTitle")}</h2>
        <p className="text-mute">{t("common.crashBody")}</p>
        {/* Reloads this window only: restarting the application would end a running call in the other windows. */}
        <button className="self-start rounded-btn bg-accent px-4 py-2 font-semibold text-accent-ink" onClick={() => location.reload()}>
          {t("common.crashReload")}
        </button>
      </div>
    );
  }
}
