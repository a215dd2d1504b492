import { useEffect, useRef, type ComponentType, type MouseEvent, type RefObject } from "react";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { navigationStore, type Navigation } from "../../shared/stores/navigation";
import { AccountPane } from "./AccountPane";
import { AiPane } from "./AiPane";
import { AudioPane } from "./AudioPane";
import { ByokPane } from "./ByokPane";
import { LanguagesPane } from "./LanguagesPane";
import { OverlayPane } from "./OverlayPane";
import { paneAnchor, PANES, type PaneId } from "./rules";
import { AboutPane, FeaturesPane, HotkeysPane, PrivacyPane, StartupPane } from "./SimplePanes";
import { SupportPane } from "./SupportPane";
import { UpdatesPane } from "./UpdatesPane";

const PANE_VIEWS: Record<Exclude<PaneId, "account">, ComponentType> = {
  features: FeaturesPane,
  languages: LanguagesPane,
  audio: AudioPane,
  overlay: OverlayPane,
  hotkeys: HotkeysPane,
  ai: AiPane,
  byok: ByokPane,
  privacy: PrivacyPane,
  startup: StartupPane,
  updates: UpdatesPane,
  support: SupportPane,
  about: AboutPane,
};

const scrollToPane = (id: string) => document.getElementById(paneAnchor(id))?.scrollIntoView({ block: "start" });
const USER_SCROLLS = ["wheel", "pointerdown", "keydown", "touchstart"] as const;

// Panes above the asked one grow when their answers arrive (models, keys):
// it is kept in view until the user moves the page themselves. Each visit
// is a new navigation object, so the same pane asked again scrolls again.
function useKeepPaneInView(param: string | null, visit: Navigation, column: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const el = column.current;
    if (!param || !el) return;
    scrollToPane(param);
    const observer = new ResizeObserver(() => scrollToPane(param));
    observer.observe(el);
    const stop = () => observer.disconnect();
    for (const e of USER_SCROLLS) window.addEventListener(e, stop, { once: true, capture: true });
    return () => {
      stop();
      for (const e of USER_SCROLLS) window.removeEventListener(e, stop, { capture: true });
    };
  }, [param, visit, column]);
}

export interface SettingsProps {
  /** A pane id to scroll into view. */
  param: string | null;
  /** Runs after signing out. */
  onSignedOut: () => void;
}

export function SettingsScreen({ param, onSignedOut }: SettingsProps) {
  const { t } = useI18n();
  const column = useRef<HTMLDivElement>(null);
  useKeepPaneInView(param, useStore(navigationStore), column);
  // the jump stays inside the page: the address keeps no fragment
  const jump = (e: MouseEvent, id: PaneId) => {
    e.preventDefault();
    scrollToPane(id);
  };
  return (
    <section data-screen-view="settings" className="flex items-start gap-6">
      <nav aria-label={t("settings.title")} className="sticky top-0 flex w-[180px] flex-none flex-col gap-1">
        {PANES.map((id) => (
          <a key={id} href={`#${paneAnchor(id)}`} onClick={(e) => jump(e, id)} className="rounded-btn px-3 py-1.5 text-sm text-mute hover:bg-ink/10 hover:text-ink">
            {t(`settings.sections.${id}`)}
          </a>
        ))}
      </nav>
      <div ref={column} className="flex max-w-[672px] min-w-0 flex-1 flex-col gap-6">
        <h1 className="text-2xl font-extrabold">{t("settings.title")}</h1>
        <AccountPane onSignedOut={onSignedOut} />
        {PANES.filter((id) => id !== "account").map((id) => {
          const View = PANE_VIEWS[id as Exclude<PaneId, "account">];
          return <View key={id} />;
        })}
      </div>
    </section>
  );
}
