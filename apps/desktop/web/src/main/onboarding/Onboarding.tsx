import { useEffect, useState } from "react";
import { useStore } from "../../shared/store";
import { accountStore } from "../../shared/stores/account";
import type { Onboarding, OnboardingAction } from "../../shared/stores/onboarding";
import { Done } from "./Done";
import { Hotkeys } from "./Hotkeys";
import { Languages } from "./Languages";
import { Permissions } from "./Permissions";
import { Privacy } from "./Privacy";
import { stepNumber, type SignInPhase } from "./rules";
import { SignIn } from "./SignIn";
import { Sound } from "./Sound";
import type { StepFooter } from "./StepFrame";

interface Props {
  record: Onboarding;
  dispatch: (a: OnboardingAction) => void;
}

export function OnboardingFlow({ record, dispatch }: Props) {
  const account = useStore(accountStore);
  const [phase, setPhase] = useState<SignInPhase>("email");
  // Only the service's own word that nobody is signed in sends the record
  // back to the start. Offline there is no account to show either, but the
  // saved step must survive until the account loads.
  const signedOut = account.loaded && !account.offline && !account.me;
  useEffect(() => {
    if (signedOut && record.step !== "welcome") dispatch({ type: "goto", step: "welcome" });
  }, [signedOut, record.step, dispatch]);

  const step = account.me ? record.step : "welcome";
  useEffect(() => {
    if (step !== "welcome") setPhase("email");
  }, [step]);

  const n = stepNumber(step, phase);
  // A sign-in on a record kept while offline resumes its step.
  const signedIn = () => {
    if (record.step === "welcome") dispatch({ type: "next" });
  };
  const footer: StepFooter = { onBack: () => dispatch({ type: "back" }), onNext: () => dispatch({ type: "next" }) };
  switch (step) {
    case "welcome":
      return <SignIn n={n} phase={phase} setPhase={setPhase} onSignedIn={signedIn} />;
    case "languages":
      return <Languages n={n} footer={footer} />;
    case "privacy":
      return <Privacy n={n} footer={footer} />;
    case "permissions":
      return <Permissions n={n} footer={footer} />;
    case "sound":
      return <Sound n={n} footer={footer} onOk={() => dispatch({ type: "soundOk" })} />;
    case "hotkeys":
      return <Hotkeys n={n} footer={footer} />;
    case "done":
      return <Done n={n} onFinish={() => dispatch({ type: "finish" })} />;
  }
}
