import { useEffect, useState } from "react";
import { LOCALES } from "../shared/i18n";
import { accountStore, loadAccount, watchOffline } from "../shared/stores/account";
import { subscribeFeatures } from "../shared/stores/features";
import { useI18n } from "../shared/stores/locale";
import { subscribeLive } from "../shared/stores/live";
import { applyTheme, loadSettings, settingsLoaded, settingsLoadError, settingsStore } from "../shared/stores/settings";
import { toastsStore, dismissToast } from "../shared/stores/toasts";
import { useStore } from "../shared/store";

// The main window's root until its screens arrive: loads the stores, keeps
// the subscriptions and shows the toasts and the language choice.
export function MainPage() {
  const { t, locale, setLocale } = useI18n();
  const loaded = useStore(settingsLoaded);
  const accountLoaded = useStore(accountStore, (a) => a.loaded);
  const theme = useStore(settingsStore, (s) => s.overlay.theme);
  const loadError = useStore(settingsLoadError);

  useEffect(() => {
    loadSettings().catch(() => {}); // a refusal shows in place of the page
    void loadAccount();
    const stops = [subscribeFeatures(), subscribeLive(), watchOffline()];
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => applyTheme(theme), [theme]);

  // Without the settings there is no page to draw: a refusal must not leave
  // the window blank.
  if (!loaded && loadError !== null) return <LoadFailed message={loadError} />;
  if (!loaded || !accountLoaded) return null;
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 p-8">
      <h1 className="text-3xl font-extrabold" data-testid="brand">
        {t("app.name")}
      </h1>
      <p className="text-mute" data-testid="tagline">
        {t("app.tagline")}
      </p>
      <div className="flex gap-2" role="group" aria-label={t("settings.languages.ui")}>
        {LOCALES.map((l) => (
          <button
            key={l}
            data-locale={l}
            aria-pressed={l === locale}
            className={`rounded-chip border border-line px-3 py-1 ${l === locale ? "bg-accent text-accent-ink" : "bg-ink/10"}`}
            onClick={() => setLocale(l)}
          >
            {l.toUpperCase()}
          </button>
        ))}
      </div>
      <Toasts />
    </main>
  );
}

function LoadFailed({ message }: { message: string }) {
  const { t } = useI18n();
  const [retrying, setRetrying] = useState(false);
  const retry = () => {
    setRetrying(true);
    loadSettings()
      .catch(() => {})
      .finally(() => setRetrying(false));
  };
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 p-8">
      <div role="alert" className="glass flex flex-col gap-3 p-6">
        <p className="text-error">{t("toast.error", { message })}</p>
        <button
          className="self-start rounded-btn bg-accent px-4 py-2 font-semibold text-accent-ink disabled:opacity-40"
          disabled={retrying}
          onClick={retry}
        >
          {t("common.retry")}
        </button>
      </div>
      <Toasts />
    </main>
  );
}

function Toasts() {
  const toasts = useStore(toastsStore);
  return (
    <div className="fixed right-4 bottom-4 flex flex-col gap-2" aria-live="polite">
      {toasts.map((x) => (
        <div
          key={x.id}
          role="status"
          className={`glass px-4 py-2 ${x.kind === "error" ? "text-error" : ""}`}
          onClick={() => dismissToast(x.id)}
        >
          {x.text}
        </div>
      ))}
    </div>
  );
}
