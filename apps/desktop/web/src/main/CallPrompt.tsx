import { useEffect, useId, useState } from "react";
import { listen } from "../shared/bridge/ipc";
import { isObject } from "../shared/store";
import { loadAccount } from "../shared/stores/account";
import { history } from "../shared/stores/history";
import { liveStore, startLiveSession } from "../shared/stores/live";
import { t, useI18n } from "../shared/stores/locale";
import { settingsStore } from "../shared/stores/settings";
import { Button } from "../shared/ui/kit";
import { showToast, toastError } from "../shared/stores/toasts";

export interface DetectedCall {
  app: string;
  bundleId: string;
}


/** What a detected call leads to, by the call-detection setting. */
export function onCallDetected(setting: string, sessionCurrent: boolean): "ignore" | "toast" | "prompt" | "none" {
  if (setting === "off") return "ignore";
  if (setting === "auto") return "toast";
  return sessionCurrent ? "none" : "prompt";
}

export const appName = (app: string) => (app === "browser" ? t("callDetect.browser") : app);

// Listens for detected calls and finished summaries while the application
// route is shown.
export function CallPrompt() {
  const { t } = useI18n();
  const [call, setCall] = useState<DetectedCall | null>(null);
  const [starting, setStarting] = useState(false);
  const titleId = useId();

  useEffect(() => {
    const stops = [
      listen("call_detected", (p) => {
        if (!isObject(p)) return;
        const detected = { app: String(p.app ?? ""), bundleId: String(p.bundleId ?? "") };
        switch (onCallDetected(settingsStore.get().callDetection, liveStore.get().current !== null)) {
          case "toast":
            showToast(t("callDetect.autoStarted", { app: appName(detected.app) }));
            return;
          case "prompt":
            setCall(detected);
            return;
        }
      }),
      listen("summary", (p) => {
        if (!isObject(p)) return;
        history.summary(String(p.meetingId ?? ""), String(p.summary ?? ""));
        void history.loadList();
        void loadAccount(); // the meeting's minutes are counted now
        showToast(t("callDetect.summaryReady"));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  if (!call) return null;
  const start = () => {
    setStarting(true);
    const { source, target } = settingsStore.get().languages;
    startLiveSession({ targetLang: target, sourceLang: source, presetId: null })
      .then(() => setCall(null), toastError)
      .finally(() => setStarting(false));
  };
  return (
    <div
      role="dialog"
      aria-labelledby={titleId}
      className="glass-float fixed bottom-6 left-1/2 z-40 flex w-[420px] -translate-x-1/2 flex-col gap-2 p-4"
    >
      <h2 id={titleId} className="text-base font-bold">
        {t("callDetect.title", { app: appName(call.app) })}
      </h2>
      <p className="text-sm text-mute">{t("callDetect.hint")}</p>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={() => setCall(null)}>
          {t("callDetect.notNow")}
        </Button>
        <Button size="sm" disabled={starting} onClick={start}>
          {t("callDetect.start")}
        </Button>
      </div>
    </div>
  );
}
