// Test page: exposes the shared layer to the browser tests. Built only in
// the "test" mode, never shipped.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../src/shared/theme.css";
import { api } from "../../src/shared/bridge/api";
import { emitToSelf, inHost, invoke, listen, onUnknownCommand, openExternal } from "../../src/shared/bridge/ipc";
import { buildFeed } from "../../src/shared/mock/feed";
import { getLocale, setLocale, t } from "../../src/shared/stores/locale";
import { showNotAvailable, toastsStore } from "../../src/shared/stores/toasts";
import { liveStore, startLiveSession, subscribeLive } from "../../src/shared/stores/live";
import { featuresStore, subscribeFeatures } from "../../src/shared/stores/features";
import { applyTheme, settingsStore, updateOverlay } from "../../src/shared/stores/settings";
import { ErrorBoundary } from "../../src/shared/ui/ErrorBoundary";

function Thrower() {
  const [boom, setBoom] = useState(false);
  if (boom) throw new TypeError("secret text that must not leave the page");
  return (
    <button id="boom" onClick={() => setBoom(true)}>
      boom
    </button>
  );
}

// as every page's entry does
onUnknownCommand(showNotAvailable);

Object.assign(window, {
  lorva: { api, inHost, invoke, listen, emitToSelf, openExternal, t, getLocale, setLocale, toastsStore, buildFeed, liveStore, startLiveSession, subscribeLive, applyTheme,
    featuresStore, subscribeFeatures, settingsStore, updateOverlay },
});

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary scope="harness">
    <Thrower />
  </ErrorBoundary>,
);
