import { useEffect, useState, type FormEvent } from "react";
import { api } from "../../shared/bridge/api";
import { inHost } from "../../shared/bridge/ipc";
import type { Me, Providers } from "../../shared/bridge/types";
import { MOCK_CODE } from "../../shared/mock/code";
import { setAccount } from "../../shared/stores/account";
import { showToast } from "../../shared/stores/toasts";
import { useI18n } from "../../shared/stores/locale";
import { failureMessage } from "../../shared/stores/serviceErrors";
import { Button, Field, TextInput } from "../../shared/ui/kit";
import { codeInput, codeValid, emailValid, type SignInPhase } from "./rules";
import { StepFrame } from "./StepFrame";

interface Props {
  n: number;
  phase: SignInPhase;
  setPhase: (p: SignInPhase) => void;
  onSignedIn: () => void;
}

type Provider = "apple" | "google";

export function SignIn({ n, phase, setPhase, onSignedIn }: Props) {
  const { t } = useI18n();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [providers, setProviders] = useState<Providers | null>(null);

  useEffect(() => {
    let live = true;
    api.authProviders().then(
      (p) => live && setProviders(p),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // One busy flag for every action of the step.
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };
  const signedIn = (me: Me) => {
    setAccount(me);
    onSignedIn();
  };

  // The first code, and a new one from the code phase (the newest one is the one that works).
  const requestCode = (then: () => void) =>
    run(async () => {
      try {
        await api.authRequestCode(email);
      } catch (err) {
        setError(t("toast.error", { message: failureMessage(err) }));
        return;
      }
      then();
    });

  const sendCode = (e: FormEvent) => {
    e.preventDefault();
    if (!emailValid(email)) return setError(t("onboarding.welcome.invalidEmail"));
    setError(null);
    void requestCode(() => setPhase("code"));
  };

  const sendNewCode = () => {
    setError(null);
    void requestCode(() => {
      setCode("");
      showToast(t("onboarding.welcome.newCodeSent", { email: email.trim() }));
    });
  };

  const verify = (e: FormEvent) => {
    e.preventDefault();
    if (!codeValid(code)) return setError(t("onboarding.welcome.invalidCode"));
    setError(null);
    void run(async () => {
      let me: Me;
      try {
        me = await api.authVerify(email, code);
      } catch {
        return setError(t("onboarding.welcome.wrongCode"));
      }
      signedIn(me);
    });
  };

  const viaProvider = (p: Provider) => {
    setError(null);
    void run(async () => {
      let me: Me;
      try {
        me = await (p === "apple" ? api.authApple() : api.authGoogle());
      } catch {
        return setError(t(p === "apple" ? "onboarding.welcome.appleFailed" : "onboarding.welcome.googleFailed"));
      }
      signedIn(me);
    });
  };

  const providerButton = (p: Provider) => {
    const available = providers?.[p] === true;
    const label = busy ? t(`onboarding.welcome.${p}Waiting`) : t(`onboarding.welcome.${p}`);
    return (
      <Button
        variant="ghost"
        className="flex-1"
        disabled={!available || busy}
        title={available ? undefined : t("common.soon")}
        onClick={() => viaProvider(p)}
      >
        {label}
        {!available && <span className="rounded-chip bg-ink/10 px-1.5 text-[10px] text-mute">{t("common.soon")}</span>}
      </Button>
    );
  };

  if (phase === "email") {
    return (
      <StepFrame n={n} title={t("onboarding.welcome.title")} subtitle={t("onboarding.welcome.subtitle")}>
        <form className="flex flex-col gap-4" onSubmit={sendCode} noValidate>
          <Field label={t("onboarding.welcome.emailLabel")} htmlFor="signin-email" error={error}>
            <TextInput
              id="signin-email"
              // a type="email" control trims its value: the rule must see the text as typed
              type="text"
              inputMode="email"
              autoComplete="email"
              autoFocus
              placeholder={t("onboarding.welcome.emailPlaceholder")}
              invalid={error !== null}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </Field>
          <Button type="submit" size="lg" className="w-full" disabled={busy}>
            {busy ? t("onboarding.welcome.sending") : t("onboarding.welcome.sendCode")}
          </Button>
        </form>
        <div className="flex items-center gap-3 text-xs text-dim">
          <span className="h-px flex-1 bg-line" />
          {t("onboarding.welcome.or")}
          <span className="h-px flex-1 bg-line" />
        </div>
        <div className="flex gap-3">
          {providerButton("apple")}
          {providerButton("google")}
        </div>
      </StepFrame>
    );
  }

  return (
    <StepFrame n={n} title={t("onboarding.welcome.codeTitle")} subtitle={t("onboarding.welcome.codeSubtitle")}>
      <p>{t("onboarding.welcome.codeSent", { email })}</p>
      <form className="flex flex-col gap-4" onSubmit={verify} noValidate>
        <Field
          label={t("onboarding.welcome.codeLabel")}
          htmlFor="signin-code"
          hint={inHost ? t("onboarding.welcome.codeHint") : `mock: ${MOCK_CODE}`}
          error={error}
        >
          <TextInput
            id="signin-code"
            inputMode="numeric"
            autoComplete="one-time-code"
            autoFocus
            placeholder="000000"
            maxLength={6}
            className="h-14 text-center font-mono text-2xl tracking-[0.4em]"
            invalid={error !== null}
            value={code}
            onChange={(e) => setCode(codeInput(e.target.value))}
            onPaste={(e) => {
              // maxLength would cut a pasted "12-34 56" before the digits are kept
              e.preventDefault();
              setCode(codeInput(e.clipboardData.getData("text")));
            }}
          />
        </Field>
        <Button type="submit" size="lg" className="w-full" disabled={busy || code.length < 6}>
          {busy ? t("onboarding.welcome.verifying") : t("onboarding.welcome.verify")}
        </Button>
      </form>
      <div className="flex flex-wrap gap-4">
        <button type="button" className="text-sm text-accent hover:underline disabled:opacity-50" disabled={busy} onClick={sendNewCode}>
          {t("onboarding.welcome.newCode")}
        </button>
        <button type="button" className="text-sm text-accent hover:underline" onClick={() => setPhase("email")}>
          {t("onboarding.welcome.changeEmail")}
        </button>
      </div>
    </StepFrame>
  );
}
