import type { AccountState } from "../shared/stores/account";
import type { Onboarding } from "../shared/stores/onboarding";

export type Route = "onboarding" | "legal" | "app";

// An offline start with a finished onboarding opens the application even
// without a known account; a signed-out user runs the onboarding again.
export function routeFor(onboarding: Pick<Onboarding, "completed" | "legalAccepted">, account: Pick<AccountState, "me" | "offline">): Route {
  if (!onboarding.completed || (!account.me && !account.offline)) return "onboarding";
  return onboarding.legalAccepted ? "app" : "legal";
}
