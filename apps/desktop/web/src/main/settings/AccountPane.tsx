import { minutesText, planLabel } from "../../shared/format";
import { useStore } from "../../shared/store";
import { accountStore, signOut } from "../../shared/stores/account";
import { t as tr, useI18n } from "../../shared/stores/locale";
import { showToast } from "../../shared/stores/toasts";
import { Button } from "../../shared/ui/kit";
import { InfoRow, Pane } from "./Pane";

// A sign-out the host refuses changes nothing on the page.
export function signOutThen(onSignedOut: () => void): Promise<void> {
  return signOut().then(
    () => {
      showToast(tr("settings.account.signedOut"));
      onSignedOut();
    },
    () => {},
  );
}

export function AccountPane({ onSignedOut }: { onSignedOut: () => void }) {
  const { t } = useI18n();
  const me = useStore(accountStore, (a) => a.me);
  return (
    <Pane id="account">
      {me ? (
        <div className="flex items-start gap-4">
          <div className="flex flex-1 flex-col gap-2">
            <InfoRow label={t("settings.account.email")}>{me.email}</InfoRow>
            <InfoRow label={t("settings.account.plan")}>{planLabel(me.plan)}</InfoRow>
            <InfoRow label={t("settings.account.minutes")}>{minutesText(me)}</InfoRow>
          </div>
          <Button size="sm" variant="ghost" onClick={() => void signOutThen(onSignedOut)}>
            {t("settings.account.logout")}
          </Button>
        </div>
      ) : (
        <p className="text-sm text-mute">{t("settings.account.notSignedIn")}</p>
      )}
    </Pane>
  );
}
