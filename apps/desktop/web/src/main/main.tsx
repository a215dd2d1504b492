import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/theme.css";
import { ErrorBoundary } from "../shared/bridge/ErrorBoundary";
import { getLocale } from "../shared/stores/locale";
import { MainPage } from "./MainPage";

document.documentElement.lang = getLocale();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary scope="main">
      <MainPage />
    </ErrorBoundary>
  </StrictMode>,
);
