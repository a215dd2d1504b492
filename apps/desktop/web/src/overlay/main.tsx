// The overlay and prompter windows' page, for now a plain probe of the bridge:
// it asks for the recognizer's status once and lists the live events it
// receives, so the shell can be checked end to end before the real panels.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../shared/theme.css";
import { errorText, invoke, listen } from "../shared/bridge/ipc";
import { LIVE_EVENTS } from "../shared/stores/live";

const MAX_SHOWN = 50;

interface Received {
  n: number;
  event: string;
  payload: string;
}

function OverlayProbe() {
  const [status, setStatus] = useState("…");
  const [events, setEvents] = useState<Received[]>([]);

  useEffect(() => {
    let n = 0;
    invoke("stt_status", {}).then(
      (reply) => setStatus(JSON.stringify(reply ?? null)),
      (err) => setStatus(`error: ${errorText(err)}`),
    );
    const stops = LIVE_EVENTS.map((event) =>
      listen(event, (payload) => {
        const entry = { n: ++n, event, payload: JSON.stringify(payload ?? null) };
        setEvents((list) => [entry, ...list].slice(0, MAX_SHOWN));
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, []);

  return (
    <div className="p-3 font-mono text-xs">
      <p data-testid="stt-status">{status}</p>
      <ul data-testid="events">
        {events.map((e) => (
          <li key={e.n} data-event={e.event}>
            {e.event} {e.payload}
          </li>
        ))}
      </ul>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <OverlayProbe />
  </StrictMode>,
);
