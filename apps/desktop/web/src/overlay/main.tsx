// The overlay and prompter windows' page.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/theme.css";
import { ErrorBoundary } from "../shared/ui/ErrorBoundary";
import { silenceCommands } from "./commands";
import { OverlayPage } from "./OverlayPage";
import { readOverlayQuery } from "./query";

const query = readOverlayQuery(location.search);
if (query.embed) silenceCommands();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary scope="overlay" fallback={null}>
      <OverlayPage query={query} />
    </ErrorBoundary>
  </StrictMode>,
);
