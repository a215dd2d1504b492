import { planLabel, minutesText, isSessionActive } from "../shared/format";
import { useStore } from "../shared/store";
import { accountStore } from "../shared/stores/account";
import { liveStore } from "../shared/stores/live";
import { useI18n } from "../shared/stores/locale";
import { navigate, navigationStore, SCREENS, type Screen } from "../shared/stores/navigation";
import { BrandMark } from "../shared/ui/kit";

export const NAV_KEYS: Record<Screen, string> = {
  home: "nav.session",
  context: "nav.context",
  live: "nav.live",
  history: "nav.history",
  settings: "nav.settings",
};

export function Sidebar() {
  const { t } = useI18n();
  const screen = useStore(navigationStore, (n) => n.screen);
  const me = useStore(accountStore, (a) => a.me);
  const active = useStore(liveStore, (s) => isSessionActive(s.engine));
  return (
    <aside className="flex w-[200px] flex-none flex-col gap-6 border-r border-line p-4">
      <div className="flex items-center gap-2">
        <BrandMark />
        <span className="text-lg font-extrabold">lorva</span>
      </div>
      <nav aria-label="Main" className="flex flex-col gap-1">
        {SCREENS.map((s) => (
          <button
            key={s}
            type="button"
            data-screen={s}
            aria-current={s === screen ? "page" : undefined}
            className={`flex items-center justify-between rounded-btn px-3 py-2 text-left text-sm font-semibold ${
              s === screen ? "bg-ink/10 text-ink" : "text-mute hover:bg-ink/5 hover:text-ink"
            }`}
            onClick={() => navigate(s)}
          >
            {t(NAV_KEYS[s])}
            {s === "live" && active && <span aria-hidden="true" className="pulse h-2 w-2 rounded-full bg-accent" />}
          </button>
        ))}
      </nav>
      <div className="mt-auto text-xs" data-testid="account">
        {me ? (
          <>
            <p className="truncate font-semibold text-ink" title={me.email}>
              {me.email}
            </p>
            <p className="text-mute">{`${planLabel(me.plan)} · ${minutesText(me)}`}</p>
          </>
        ) : (
          <p className="text-mute">{t("settings.account.notSignedIn")}</p>
        )}
      </div>
    </aside>
  );
}
