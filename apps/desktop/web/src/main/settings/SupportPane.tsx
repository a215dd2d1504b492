import { useEffect, useRef } from "react";
import { SUPPORT_EMAIL } from "../../shared/pageConfig";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { Button } from "../../shared/ui/kit";
import { Pane } from "./Pane";
import { closeReport, openReport, reportDialogStore } from "./reportDialog";
import { ReportDialogView } from "./ReportDialog";

const OPEN_BUTTON = "report-open";

export function SupportPane() {
  const { t } = useI18n();
  const open = useStore(reportDialogStore, (d) => d.open);
  const wasOpen = useRef(false);

  // focus goes back to the button that opened the dialog
  useEffect(() => {
    if (wasOpen.current && !open) document.getElementById(OPEN_BUTTON)?.focus();
    wasOpen.current = open;
  }, [open]);
  // the dialog lives only while the screen is shown
  useEffect(() => closeReport, []);

  return (
    <Pane id="support">
      <p className="text-sm text-mute">{t("support.lead")}</p>
      <Button id={OPEN_BUTTON} size="sm" className="self-start" onClick={openReport}>
        {t("support.open")}
      </Button>
      <p className="text-xs text-dim">{t("support.orEmail", { email: SUPPORT_EMAIL })}</p>
      <ReportDialogView />
    </Pane>
  );
}
