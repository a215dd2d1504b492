// The scripted conversation: played by the mock's sessions and by the
// overlay's demonstration loop.
export interface FeedEvent {
  at: number;
  name: string;
  payload: Record<string, unknown>;
}

interface ScriptLine {
  id: string;
  channel: "mic" | "speaker";
  text: string;
  ru: string;
  answer?: { en: string; ru: string };
}

export const SCRIPT: ScriptLine[] = [
  {
    id: "u1",
    channel: "speaker",
    text: "What's your current burn, and how does that change after the round?",
    ru: "Какой у вас сейчас расход и как он изменится после раунда?",
    answer: {
      en: "Right now we burn about 140K a month. After the round we plan to go to roughly 260K, mainly on two senior engineers and paid acquisition — that gives us 22 months of runway.",
      ru: "Сейчас мы тратим около 140 тысяч в месяц. После раунда планируем выйти примерно на 260 тысяч, в основном на двух сильных инженеров и платное привлечение, — этого хватит на 22 месяца.",
    },
  },
  {
    id: "u2",
    channel: "mic",
    text: "We're currently at about a hundred and forty thousand a month, and after the round it goes to two sixty.",
    ru: "Сейчас у нас около ста сорока тысяч в месяц, а после раунда будет двести шестьдесят.",
  },
  {
    id: "u3",
    channel: "speaker",
    text: "Got it. And who else is in this round besides us?",
    ru: "Понятно. А кто ещё участвует в раунде, кроме нас?",
    answer: {
      // exactly 98 characters: the feed's timing depends on it
      en: "Harbor Ventures soft-committed $1.5M, and two angels from our seed round said they will follow on.",
      ru: "Harbor Ventures предварительно подтвердили 1,5 млн, и два бизнес-ангела из посевного раунда готовы вложиться снова.",
    },
  },
  {
    id: "u4",
    channel: "speaker",
    text: "Makes sense. Let's talk about the go-to-market for next year.",
    ru: "Логично. Давайте обсудим выход на рынок в следующем году.",
  },
];

export function buildFeed(start: number, failures: boolean): FeedEvent[] {
  const out: FeedEvent[] = [];
  let u = start;
  const at = (t: number, name: string, payload: Record<string, unknown>) => out.push({ at: t, name, payload });
  const after = (d: number, name: string, payload: Record<string, unknown>) => {
    u += d;
    at(u, name, payload);
  };

  at(u, "state", { state: "connecting" });
  after(600, "state", { state: "listening" });

  SCRIPT.forEach((line, w) => {
    const words = line.text.split(" ");
    words.forEach((_, k) =>
      at(u + 400 + 110 * k, "transcript", {
        utteranceId: line.id,
        channel: line.channel,
        text: words.slice(0, k + 1).join(" "),
        lang: "en",
        isFinal: k === words.length - 1,
        speaker: "",
      }),
    );
    u += 400 + 110 * words.length;
    after(350, "translation", { utteranceId: line.id, text: line.ru.slice(0, Math.ceil(line.ru.length / 2)), isFinal: false });
    after(250, "translation", { utteranceId: line.id, text: line.ru, isFinal: true });
    at(u, "latency", { totalMs: 900 + 150 * w, sttMs: 380, translateMs: 520 + 150 * w });

    if (line.answer) {
      const id = `s${w + 1}`;
      const chars = [...line.answer.en];
      after(200, "suggestion", { id, utteranceId: line.id, chunkTarget: "", chunkNative: "", done: false });
      chars.forEach((c, i) =>
        at(u + 700 + 16 * i, "suggestion", { id, utteranceId: line.id, chunkTarget: c, chunkNative: "", done: false }),
      );
      u += 700 + 16 * chars.length;
      after(150, "suggestion", { id, utteranceId: line.id, chunkTarget: "", chunkNative: line.answer.ru, done: true });
      at(u, "latency", { totalMs: 1400 + 100 * w, sttMs: 380, translateMs: 520, suggestMs: 900 });
    }
    u += 1200;

    if (failures && w === 1) {
      after(300, "state", { state: "reconnecting" });
      after(2200, "state", { state: "listening" });
    }
    if (failures && w === 2) {
      after(300, "quota", { minutesLeft: 8, warn: true });
      after(1800, "error", { code: "provider_error", message: "Gemini timeout, fell back to Haiku", retryable: true });
    }
  });

  if (failures) {
    after(2500, "quota", { minutesLeft: 0, warn: true, over: true });
    after(100, "error", { code: "quota_exceeded", message: "Minutes are over", retryable: false });
    after(100, "state", { state: "stopped" });
  }
  return out;
}

/** Plays the feed from now; returns the function that cancels what is still pending. */
export function playFeed(feed: FeedEvent[], emit: (name: string, payload: Record<string, unknown>) => void): () => void {
  const timers = feed.map((e) => setTimeout(() => emit(e.name, e.payload), e.at));
  return () => timers.forEach(clearTimeout);
}
