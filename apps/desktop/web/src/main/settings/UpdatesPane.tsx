import { useState } from "react";
import { api } from "../../shared/bridge/api";
import type { UpdateInfo } from "../../shared/bridge/types";
import { t as tr, useI18n } from "../../shared/stores/locale";
import { toastError } from "../../shared/stores/toasts";
import { Button } from "../../shared/ui/kit";
import { Pane } from "./Pane";
import { checkForUpdate } from "./updateCheck";

export function UpdatesPane() {
  const { t } = useI18n();
  const [result, setResult] = useState<UpdateInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);

  const check = async () => {
    setChecking(true);
    const r = await checkForUpdate();
    if (r) setResult(r);
    setChecking(false);
  };
  const install = (version: string) => {
    if (!globalThis.confirm(tr("settings.updates.installConfirm", { version }))) return;
    setInstalling(true);
    // a working shell restarts and never answers; nothing back means a shell
    // lacking the command (the bridge already said so), so the page is freed
    api.installUpdate().then(
      () => setInstalling(false),
      (err) => {
        toastError(err);
        setInstalling(false);
      },
    );
  };

  const available = result?.available === true;
  const version = result?.version ?? "";
  return (
    <Pane id="updates">
      <div className="flex items-center gap-3">
        <p className="flex-1 text-sm">
          {!result ? t("settings.updates.desc") : available ? t("settings.updates.available", { version }) : t("settings.updates.upToDate")}
        </p>
        <Button size="sm" variant="ghost" disabled={checking || installing} onClick={() => void check()}>
          {t(checking ? "settings.updates.checking" : "settings.updates.check")}
        </Button>
      </div>
      {available && (
        <div className="flex flex-col gap-2">
          {result.notes && (
            <div data-testid="update-notes" className="scroll max-h-[160px] overflow-y-auto rounded-btn bg-ink/5 p-3 text-sm whitespace-pre-wrap">
              {result.notes}
            </div>
          )}
          <Button size="sm" className="self-start" disabled={installing} onClick={() => install(version)}>
            {t(installing ? "settings.updates.installing" : "settings.updates.install")}
          </Button>
          <p className="text-xs text-dim">{t("settings.updates.restartNote")}</p>
        </div>
      )}
    </Pane>
  );
}
