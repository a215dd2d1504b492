// The overlay's commands. The page shown inside another page (the
// onboarding's preview) has no shell of its own to talk to and sends none.
// Failures show nothing: the overlay has no place for messages.
import { api } from "../shared/bridge/api";
import { openExternal } from "../shared/bridge/ipc";
import type { FeatureName, RegenerateMode } from "../shared/bridge/types";
import { switchFeature } from "../shared/stores/features";
import { BILLING_URL } from "../shared/pageConfig";

let silent = false;
export function silenceCommands(): void {
  silent = true;
}

function send(run: () => Promise<unknown>): void {
  if (!silent) run().catch(() => {});
}

export const overlayCommands = {
  setFeature: (name: FeatureName, on: boolean) => send(() => switchFeature(name, on)),
  askNow: (hint?: string) => send(() => api.requestSuggestion(hint)),
  regenerate: (id: string, mode: RegenerateMode) => send(() => api.regenerate(id, mode)),
  upgrade: () => {
    send(() => api.trackUpgradeClicked("overlay"));
    send(() => openExternal(BILLING_URL));
  },
};
