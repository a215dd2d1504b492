import { useEffect, useState } from "react";
import { api } from "../../shared/bridge/api";
import { restartApp } from "../../shared/bridge/ipc";
import type { Permission, PermissionsStatus } from "../../shared/bridge/types";
import { useI18n } from "../../shared/stores/locale";
import { Button } from "../../shared/ui/kit";
import { permissionsButtons } from "./rules";
import { StepFrame, type StepFooter } from "./StepFrame";

export const PERMISSIONS_POLL_MS = 2000;

type Kind = "microphone" | "systemAudio";

function PermissionCard(props: {
  title: string;
  desc: string;
  state: Permission | undefined;
  onAsk?: () => void;
  onOpen: () => void;
}) {
  const { t } = useI18n();
  const granted = props.state === "granted";
  const stateText =
    props.state === undefined
      ? t("onboarding.permissions.checking")
      : granted
        ? t("onboarding.permissions.granted")
        : t("onboarding.permissions.missing");
  return (
    <section aria-label={props.title} className="flex items-center gap-4 rounded-panel border border-line bg-ink/5 p-4">
      <span
        aria-hidden="true"
        className={`flex h-10 w-10 flex-none items-center justify-center rounded-full ${granted ? "bg-accent/20 text-accent" : "bg-ink/10 text-mute"}`}
      >
        {granted ? "✓" : "–"}
      </span>
      <div className="flex flex-1 flex-col gap-0.5">
        <span className="font-bold">{props.title}</span>
        <span className="text-sm text-mute">{props.desc}</span>
        <span data-testid="permission-state" className={`text-xs font-semibold ${props.state === undefined ? "text-dim" : granted ? "text-accent" : "text-warn"}`}>
          {stateText}
        </span>
      </div>
      {!granted && props.state !== undefined && (
        <div className="flex flex-col gap-1.5">
          {props.onAsk && props.state === "unknown" && (
            <Button size="sm" onClick={props.onAsk}>
              {t("onboarding.permissions.ask")}
            </Button>
          )}
          <Button size="sm" variant="ghost" onClick={props.onOpen}>
            {t("onboarding.permissions.openSettings")}
          </Button>
        </div>
      )}
    </section>
  );
}

export function Permissions({ n, footer }: { n: number; footer: StepFooter }) {
  const { t } = useI18n();
  const [status, setStatus] = useState<PermissionsStatus | null>(null);
  const [asked, setAsked] = useState<Kind | null>(null);

  useEffect(() => {
    let live = true;
    // a failed request leaves the last answer in place
    const poll = () => api.permissionsStatus().then((s) => live && s && setStatus(s), () => {});
    poll();
    const timer = setInterval(poll, PERMISSIONS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const open = (kind: Kind) => {
    setAsked(kind);
    api.openPermissionSettings(kind === "microphone" ? "microphone" : "system_audio").catch(() => {});
  };
  const ask = () => {
    setAsked("microphone");
    api.requestMicrophone().catch(() => {});
  };
  const buttons = permissionsButtons(status);
  return (
    <StepFrame
      n={n}
      title={t("onboarding.permissions.title")}
      subtitle={t("onboarding.permissions.subtitle")}
      footer={{
        ...footer,
        nextDisabled: !buttons.next,
        extra: buttons.continueAnyway && (
          <Button variant="ghost" onClick={footer.onNext}>
            {t("onboarding.permissions.continueAnyway")}
          </Button>
        ),
      }}
    >
      <div className="flex flex-col gap-3">
        <PermissionCard
          title={t("onboarding.permissions.mic")}
          desc={t("onboarding.permissions.micDesc")}
          state={status?.microphone}
          onAsk={ask}
          onOpen={() => open("microphone")}
        />
        <PermissionCard
          title={t("onboarding.permissions.sys")}
          desc={t("onboarding.permissions.sysDesc")}
          state={status?.systemAudio}
          onOpen={() => open("systemAudio")}
        />
      </div>
      {asked !== null && (
        <>
          {status?.[asked] !== "granted" && <p className="text-sm text-warn">{t("onboarding.permissions.sysRequired")}</p>}
          <div className="flex items-center gap-3 rounded-panel border border-warn/60 p-4">
            <p className="flex-1 text-sm">{t("onboarding.permissions.restartHint")}</p>
            <Button size="sm" variant="ghost" onClick={() => restartApp().catch(() => {})}>
              {t("onboarding.permissions.restart")}
            </Button>
          </div>
        </>
      )}
    </StepFrame>
  );
}
