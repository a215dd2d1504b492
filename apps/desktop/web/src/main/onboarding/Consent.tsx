import { useState } from "react";
import { openExternal } from "../../shared/bridge/ipc";
import { RECORDING_LEGAL_URL } from "../../shared/pageConfig";
import { useI18n } from "../../shared/stores/locale";
import { BrandMark, Button, Panel } from "../../shared/ui/kit";

export function Consent({ onAccept }: { onAccept: () => void }) {
  const { t } = useI18n();
  const [ticked, setTicked] = useState(false);
  return (
    <main data-route="legal" className="scroll flex h-full items-center justify-center overflow-y-auto p-6">
      <Panel padding="lg" className="flex w-full max-w-[512px] flex-col gap-5">
        <div className="flex items-center gap-2">
          <BrandMark />
          <span className="text-lg font-extrabold">lorva</span>
        </div>
        <h1 className="text-2xl font-extrabold">{t("legal.title")}</h1>
        <p className="text-mute">
          {t("legal.body")}{" "}
          <a
            href={RECORDING_LEGAL_URL}
            target="_blank"
            rel="noopener noreferrer"
            className="text-accent hover:underline"
            onClick={(e) => {
              e.preventDefault();
              openExternal(RECORDING_LEGAL_URL).catch(() => {});
            }}
          >
            {t("legal.more")}
          </a>
        </p>
        <label className="flex cursor-pointer items-center gap-3 rounded-btn border border-line p-3 hover:bg-ink/5">
          <input type="checkbox" className="h-4 w-4 accent-[var(--accent)]" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
          <span className="text-sm">{t("legal.ack")}</span>
        </label>
        <Button size="lg" className="w-full" disabled={!ticked} onClick={onAccept}>
          {t("legal.continue")}
        </Button>
      </Panel>
    </main>
  );
}
