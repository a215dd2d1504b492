import { useEffect, useState } from "react";
import { useStore } from "../shared/store";
import { accountStore, loadAccount, watchOffline, watchSessionExpiry } from "../shared/stores/account";
import { subscribeFeatures } from "../shared/stores/features";
import { followAccountHistory } from "../shared/stores/history";
import { subscribeLive, syncEngineState } from "../shared/stores/live";
import { useI18n } from "../shared/stores/locale";
import { dispatchOnboarding, onboardingStore } from "../shared/stores/onboarding";
import { followAccount } from "../shared/stores/presets";
import { applyTheme, loadSettings, settingsLoaded, settingsLoadError, settingsStore } from "../shared/stores/settings";
import { Button } from "../shared/ui/kit";
import { CallPrompt } from "./CallPrompt";
import { Frame } from "./Frame";
import { Consent } from "./onboarding/Consent";
import { OnboardingFlow } from "./onboarding/Onboarding";
import { routeFor } from "./route";
import { Toasts } from "./Toasts";

/** After signing out the whole onboarding, consent included, runs again. */
export function resetOnboarding(): void {
  dispatchOnboarding({ type: "reset" });
}

// The main window's root: loads the stores, keeps the subscriptions and
// routes between the onboarding, the consent and the application.
export function MainPage() {
  const loaded = useStore(settingsLoaded);
  const account = useStore(accountStore);
  const onboarding = useStore(onboardingStore);
  const theme = useStore(settingsStore, (s) => s.overlay.theme);
  const loadError = useStore(settingsLoadError);

  useEffect(() => {
    const settings = loadSettings();
    settings.catch(() => {}); // a refusal shows in place of the page
    void loadAccount();
    const stops = [
      followAccount(),
      followAccountHistory(),
      subscribeFeatures(),
      subscribeLive(),
      watchOffline(),
      watchSessionExpiry(),
    ];
    // A reload during a session finds it through the engine's state; asked
    // after the settings so the session takes the stored languages.
    settings.finally(() => syncEngineState()).catch(() => {});
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => applyTheme(theme), [theme]);

  // Without the settings there is no page to draw: a refusal must not leave
  // the window blank.
  if (!loaded && loadError !== null) return <LoadFailed message={loadError} />;
  if (!loaded || !account.loaded) return null;
  switch (routeFor(onboarding, account)) {
    case "onboarding":
      return (
        <>
          <OnboardingFlow record={onboarding} dispatch={dispatchOnboarding} />
          <Toasts />
        </>
      );
    case "legal":
      return (
        <>
          <Consent onAccept={() => dispatchOnboarding({ type: "acceptLegal" })} />
          <Toasts />
        </>
      );
    case "app":
      return (
        <>
          <Frame onSignedOut={resetOnboarding} />
          <CallPrompt />
          <Toasts />
        </>
      );
  }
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
        <Button className="self-start" disabled={retrying} onClick={retry}>
          {t("common.retry")}
        </Button>
      </div>
      <Toasts />
    </main>
  );
}
