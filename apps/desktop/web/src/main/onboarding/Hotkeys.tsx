import { useState } from "react";
import { SHORTCUTS } from "../../shared/shortcuts";
import { useI18n } from "../../shared/stores/locale";
import { Button, Kbd, Panel } from "../../shared/ui/kit";
import { StepFrame, type StepFooter } from "./StepFrame";

export const DEMO_URL = "/overlay.html?demo=1&w=both&embed=1";
const SAMPLE_SPEAKER = "Maria Keller · Northwind Ventures";
const WINDOW_DOTS = ["#ff5f57", "#febc2e", "#28c840"];

export function ShortcutList() {
  const { t } = useI18n();
  return (
    <Panel className="flex flex-col gap-2">
      {SHORTCUTS.map((s) => (
        <div key={s.label} className="flex items-center justify-between gap-3 text-sm">
          <span>{t(s.label)}</span>
          <Kbd text={s.keys} />
        </div>
      ))}
    </Panel>
  );
}

// A mock call window with the overlay's own scripted demonstration on top.
function Demo() {
  return (
    <div className="flex flex-col gap-2">
      <div data-testid="overlay-demo" className="relative aspect-[16/10] overflow-hidden rounded-panel bg-[#0b0b0d]">
        <div className="flex h-8 items-center gap-1.5 px-3">
          {WINDOW_DOTS.map((c) => (
            <span key={c} className="h-3 w-3 rounded-full" style={{ background: c }} />
          ))}
          <span className="ml-3 text-xs text-white/70">Zoom Meeting — Series A discussion</span>
        </div>
        <div className="grid h-[calc(100%-2rem)] grid-cols-2 gap-2 p-2">
          <div className="pulse relative rounded-btn border-2 border-accent bg-white/5">
            <span className="absolute bottom-2 left-2 rounded bg-black/60 px-1.5 text-[10px] text-white">{SAMPLE_SPEAKER}</span>
          </div>
          <div className="relative rounded-btn bg-white/5">
            <span className="absolute bottom-2 left-2 rounded bg-black/60 px-1.5 text-[10px] text-white">You</span>
          </div>
        </div>
        <iframe
          title="overlay demo"
          src={DEMO_URL}
          className="pointer-events-none absolute top-0 left-0 border-0"
          style={{ width: "166.67%", height: "166.67%", transform: "scale(0.6)", transformOrigin: "top left", background: "transparent" }}
        />
      </div>
    </div>
  );
}

export function Hotkeys({ n, footer }: { n: number; footer: StepFooter }) {
  const { t } = useI18n();
  const [demo, setDemo] = useState(false);
  return (
    <StepFrame n={n} wide={demo} title={t("onboarding.hotkeys.title")} subtitle={t("onboarding.hotkeys.subtitle")} footer={footer}>
      <div className={demo ? "grid grid-cols-[1fr_1.3fr] items-start gap-4" : "flex flex-col"}>
        <div className="flex flex-col gap-3">
          <ShortcutList />
          <Button variant="ghost" className="self-start" onClick={() => setDemo((d) => !d)}>
            {demo ? t("onboarding.hotkeys.hideDemo") : t("onboarding.hotkeys.tryNow")}
          </Button>
        </div>
        {demo && (
          <div className="flex flex-col gap-2">
            <Demo />
            <p className="text-xs text-dim">{t("onboarding.hotkeys.demoHint")}</p>
          </div>
        )}
      </div>
    </StepFrame>
  );
}
