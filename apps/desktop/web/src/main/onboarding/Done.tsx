import { SHORTCUT_KEYS } from "../../shared/shortcuts";
import { useI18n } from "../../shared/stores/locale";
import { navigate } from "../../shared/stores/navigation";
import { Button, Kbd } from "../../shared/ui/kit";
import { StepFrame } from "./StepFrame";

// The navigation takes effect once the application frame opens.
export function Done({ n, onFinish }: { n: number; onFinish: () => void }) {
  const { t } = useI18n();
  const finish = (go: () => void) => {
    go();
    onFinish();
  };
  return (
    <StepFrame n={n} title={t("onboarding.done.title")}>
      <p className="flex flex-wrap items-center gap-2 text-mute">
        {t("onboarding.done.subtitle")}
        <Kbd text={SHORTCUT_KEYS.toggle} className="px-2 py-1 !text-base" />
      </p>
      <div className="flex flex-col gap-3">
        <Button size="lg" onClick={() => finish(() => navigate("home"))}>
          {t("onboarding.done.goHome")}
        </Button>
        <Button size="lg" variant="ghost" onClick={() => finish(() => navigate("context", "new"))}>
          {t("onboarding.done.setupContext")}
        </Button>
      </div>
    </StepFrame>
  );
}
