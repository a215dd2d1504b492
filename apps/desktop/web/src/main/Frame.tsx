import type { ComponentType } from "react";
import { useStore } from "../shared/store";
import { navigationStore, type Screen } from "../shared/stores/navigation";
import { ErrorBanner, OfflineBanner, UpdateBanner } from "./Banners";
import { ContextScreen } from "./context/ContextScreen";
import { HistoryScreen } from "./history/HistoryScreen";
import { LiveScreen } from "./screens/LiveScreen";
import { SessionScreen } from "./screens/SessionScreen";
import { SettingsScreen } from "./settings/SettingsScreen";
import { Sidebar } from "./Sidebar";

export interface ScreenProps {
  screen: Screen;
  /** The navigation parameter of the screen. */
  param: string | null;
  /** For the Settings screen: runs after signing out. */
  onSignedOut: () => void;
}

const SCREEN_VIEWS: Record<Screen, ComponentType<ScreenProps>> = {
  home: SessionScreen,
  context: ContextScreen,
  live: LiveScreen,
  history: HistoryScreen,
  settings: SettingsScreen,
};

export function Frame({ onSignedOut }: { onSignedOut: () => void }) {
  const { screen, param } = useStore(navigationStore);
  const View = SCREEN_VIEWS[screen];
  return (
    <div className="flex h-full">
      <Sidebar />
      <main className="scroll flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-6">
        <UpdateBanner />
        <OfflineBanner />
        <ErrorBanner />
        <View screen={screen} param={param} onSignedOut={onSignedOut} />
      </main>
    </div>
  );
}
