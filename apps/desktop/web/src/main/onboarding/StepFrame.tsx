import type { ReactNode } from "react";
import { useI18n } from "../../shared/stores/locale";
import { BrandMark, Button } from "../../shared/ui/kit";
import { DISPLAYED_STEPS } from "./rules";

export interface StepFooter {
  onBack: () => void;
  onNext?: () => void;
  nextLabel?: string;
  nextDisabled?: boolean;
  /** Drawn left of the next button. */
  extra?: ReactNode;
}

export interface StepFrameProps {
  /** Position of the displayed step, from 1. */
  n: number;
  title: string;
  subtitle?: ReactNode;
  wide?: boolean;
  footer?: StepFooter;
  children?: ReactNode;
}

export function StepFrame({ n, title, subtitle, wide, footer, children }: StepFrameProps) {
  const { t } = useI18n();
  const total = DISPLAYED_STEPS.length;
  return (
    <main data-route="onboarding" className="scroll h-full overflow-y-auto px-6 py-10">
      <div className={`mx-auto flex flex-col gap-6 ${wide ? "max-w-[768px]" : "max-w-[576px]"}`}>
        <header className="flex items-center gap-2">
          <BrandMark />
          <span className="text-lg font-extrabold">lorva</span>
          <span data-testid="step-counter" className="ml-auto font-mono text-xs text-mute">
            {t("onboarding.stepOf", { n, total })}
          </span>
        </header>
        <div aria-hidden="true" className="grid grid-cols-8 gap-1">
          {Array.from({ length: total }, (_, i) => (
            <span key={i} className={`h-1 rounded-chip ${i < n ? "bg-accent" : "bg-ink/15"}`} />
          ))}
        </div>
        <div className="flex flex-col gap-2">
          <h1 className="text-3xl font-extrabold">{title}</h1>
          {subtitle !== undefined && <p className="text-mute">{subtitle}</p>}
        </div>
        {children}
        {footer && (
          <footer className="flex items-center gap-2 pt-2">
            <Button variant="ghost" onClick={footer.onBack}>
              {t("common.back")}
            </Button>
            <span className="ml-auto" />
            {footer.extra}
            {footer.onNext && (
              <Button disabled={footer.nextDisabled} onClick={footer.onNext}>
                {footer.nextLabel ?? t("common.continue")}
              </Button>
            )}
          </footer>
        )}
      </div>
    </main>
  );
}
