import { useEffect, useState } from "react";
import { api } from "../shared/bridge/api";
import { inHost, openExternal } from "../shared/bridge/ipc";
import { isSessionActive } from "../shared/format";
import { BILLING_URL } from "../shared/pageConfig";
import { useStore } from "../shared/store";
import { accountStore, loadAccount } from "../shared/stores/account";
import { errorAction, sessionErrorText, type ErrorAction } from "../shared/stores/errors";
import { clearError, liveStore, restartSession } from "../shared/stores/live";
import { useI18n } from "../shared/stores/locale";
import { navigate } from "../shared/stores/navigation";
import { toastError } from "../shared/stores/toasts";
import { Button } from "../shared/ui/kit";
import { bannerShown, scheduleUpdateChecks, updateBannerStore } from "./updates";

const BANNER = "flex flex-wrap items-center gap-3 rounded-panel border px-4 py-3 text-sm";

export function UpdateBanner() {
  const { t } = useI18n();
  const banner = useStore(updateBannerStore);
  const active = useStore(liveStore, (s) => isSessionActive(s.engine));
  useEffect(() => (inHost ? scheduleUpdateChecks(api.checkUpdate) : undefined), []);
  if (!bannerShown(banner, active)) return null;
  const version = banner.available ?? "";
  const install = () => {
    updateBannerStore.set((s) => ({ ...s, installing: true }));
    api.installUpdate().catch((err) => {
      toastError(err);
      updateBannerStore.set((s) => ({ ...s, installing: false }));
    });
  };
  return (
    <div className={`${BANNER} border-accent/40 bg-accent/10`} data-banner="update">
      <span className="flex-1">{t("updates.banner", { version })}</span>
      <Button size="sm" disabled={banner.installing} onClick={install}>
        {t("updates.bannerInstall")}
      </Button>
      <Button size="sm" variant="ghost" onClick={() => updateBannerStore.set((s) => ({ ...s, dismissed: version }))}>
        {t("updates.bannerLater")}
      </Button>
    </div>
  );
}

export function OfflineBanner() {
  const { t } = useI18n();
  const offline = useStore(accountStore, (a) => a.offline);
  const [retrying, setRetrying] = useState(false);
  if (!offline) return null;
  const retry = () => {
    setRetrying(true);
    loadAccount().finally(() => setRetrying(false));
  };
  return (
    <div role="alert" className={`${BANNER} border-warn/40 bg-warn/10`} data-banner="offline">
      <span className="flex-1">{t("offline.banner")}</span>
      <Button size="sm" variant="ghost" disabled={retrying} onClick={retry}>
        {t("common.retry")}
      </Button>
    </div>
  );
}

function runAction(action: ErrorAction): Promise<unknown> {
  switch (action) {
    case "retry":
      return restartSession();
    case "upgrade":
      return api.trackUpgradeClicked("banner").then(() => openExternal(BILLING_URL));
    case "byok":
      navigate("settings", "byok");
      return Promise.resolve();
    case "microphone":
      return api.openPermissionSettings("microphone");
    case "none":
      return Promise.resolve();
  }
}

export function ErrorBanner() {
  const { t } = useI18n();
  const lastError = useStore(liveStore, (s) => s.lastError);
  const active = useStore(liveStore, (s) => isSessionActive(s.engine));
  const [busy, setBusy] = useState(false);
  if (!lastError) return null;
  const action = errorAction(lastError.code, lastError.retryable, active);
  const run = () => {
    setBusy(true);
    runAction(action)
      .then(clearError, toastError)
      .finally(() => setBusy(false));
  };
  return (
    <div role="alert" className={`${BANNER} border-error/40 bg-error/10`} data-banner="error">
      <span className="flex-1">{sessionErrorText(lastError.code, lastError.message)}</span>
      {action !== "none" && (
        <Button size="sm" disabled={busy} onClick={run}>
          {t(`errors.actions.${action}`)}
        </Button>
      )}
      <Button size="sm" variant="ghost" onClick={clearError}>
        {t("errors.dismiss")}
      </Button>
    </div>
  );
}
