import { useLayoutEffect, useRef, type ComponentType } from "react";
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
  const visit = useStore(navigationStore);
  const { screen, param } = visit;
  const View = SCREEN_VIEWS[screen];
  // The screens share this scrolling column: each visit starts at its top,
  // before the Settings screen's own effect brings an asked pane into view.
  const column = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (column.current) column.current.scrollTop = 0;
  }, [visit]);
  return (
    <div className="flex h-full">
      <Sidebar />
      <main ref={column} className="scroll flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-6">
        <UpdateBanner />
        <OfflineBanner />
        <ErrorBanner />
        <View screen={screen} param={param} onSignedOut={onSignedOut} />
      </main>
    </div>
  );
}
