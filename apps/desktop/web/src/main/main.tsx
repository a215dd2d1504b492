import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/theme.css";
import { onUnknownCommand } from "../shared/bridge/ipc";
import { getLocale } from "../shared/stores/locale";
import { showNotAvailable } from "../shared/stores/toasts";
import { ErrorBoundary } from "../shared/ui/ErrorBoundary";
import { MainPage } from "./MainPage";

document.documentElement.lang = getLocale();
onUnknownCommand(showNotAvailable);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary scope="main">
      <MainPage />
    </ErrorBoundary>
  </StrictMode>,
);
