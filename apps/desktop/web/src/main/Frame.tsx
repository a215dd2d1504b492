import { useStore } from "../shared/store";
import { useI18n } from "../shared/stores/locale";
import { navigationStore } from "../shared/stores/navigation";
import { ErrorBanner, OfflineBanner, UpdateBanner } from "./Banners";
import { NAV_KEYS, Sidebar } from "./Sidebar";

export function Frame() {
  return (
    <div className="flex h-full">
      <Sidebar />
      <main className="scroll flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-6">
        <UpdateBanner />
        <OfflineBanner />
        <ErrorBanner />
        <CurrentScreen />
      </main>
    </div>
  );
}

// Screens not built yet show their title.
function CurrentScreen() {
  const { t } = useI18n();
  const screen = useStore(navigationStore, (n) => n.screen);
  return (
    <section data-screen-view={screen}>
      <h1 className="text-2xl font-extrabold">{t(NAV_KEYS[screen])}</h1>
    </section>
  );
}
