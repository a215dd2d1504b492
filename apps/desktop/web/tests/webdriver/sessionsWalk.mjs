// Walks three meetings in one run of the program as a new user against the
// project's test service: the overlays of a new meeting start empty, a
// reload during a meeting keeps its elapsed time and shows its lines and
// last answer on Live, and History afterwards opens on the newest meeting
// with what the database holds for it.
// Usage: node sessionsWalk.mjs <program> <test service> ; exits non-zero on the first failure.
import { strict as assert } from "node:assert";
import { By, until } from "selenium-webdriver";
import { asNewUser, invokeCommand, pageHelpers, startSpeaking, WAIT_MS, walkOnboarding } from "./newUser.mjs";

const [program, serviceProgram] = process.argv.slice(2);
if (!program || !serviceProgram) throw new Error("usage: sessionsWalk.mjs <program> <test service>");

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const LISTENING = "Listening. Press Alt+Super+Space to get a suggestion.";
// Long enough for a line still on its way to land before the page reloads.
const SETTLE_MS = 3000;

// "m:ss" or "h:mm:ss" as seconds.
const seconds = (clock) => clock.split(":").reduce((total, part) => total * 60 + Number(part), 0);
const clockOf = (secs) => `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;

await asNewUser(program, serviceProgram, "lorva-sessions-walk-", async ({ driver, service }) => {
  const { text, waitText, press } = pageHelpers(driver);
  const css = (selector) => driver.wait(until.elementLocated(By.css(selector)), WAIT_MS, `nothing matched ${selector}`);
  const count = async (selector) => (await driver.findElements(By.css(selector))).length;
  const nav = async (label) => press(label, await driver.findElement(By.css("nav[aria-label=Main]")));

  await walkOnboarding(driver, service, "sessions@example.com");
  const main = await driver.getWindowHandle();

  // What the two overlay windows show: their lines and answers.
  const overlays = async () => {
    const seen = { lines: 0, answers: 0, windows: 0 };
    try {
      for (const handle of await driver.getAllWindowHandles()) {
        if (handle === main) continue;
        await driver.switchTo().window(handle);
        const shown = await driver.executeScript(
          `return location.pathname.endsWith("overlay.html")
             ? { lines: document.querySelectorAll("[data-line]").length, answers: document.querySelectorAll("[data-suggestion]").length }
             : null;`,
        );
        if (!shown) continue;
        seen.windows += 1;
        seen.lines += shown.lines;
        seen.answers += shown.answers;
      }
    } finally {
      await driver.switchTo().window(main);
    }
    return seen;
  };
  const waitOverlays = (want, message) =>
    driver.wait(async () => {
      const seen = await overlays();
      return seen.windows === 2 && want(seen) ? seen : false;
    }, WAIT_MS, message);
  const elapsed = async () => seconds(await text("[data-testid=elapsed]"));

  // From the Session screen: a meeting started, listening.
  const startMeeting = async () => {
    await press("Start session");
    await waitText("[data-testid=engine-state]", LISTENING);
  };
  const openLive = async () => {
    await press("Open live view");
    await waitText("h1", "Live");
  };
  // On Live: speech until a finished answer shows; the speech stopped and settled.
  const speakUntilAnswer = async () => {
    const stopSpeaking = startSpeaking();
    try {
      await driver.wait(
        async () => (await text("[data-testid=suggestion-target]")).length > 0 && (await count("[data-testid=last-suggestion] button")) > 0,
        WAIT_MS,
        "no finished answer showed on the Live screen",
      );
    } finally {
      stopSpeaking();
    }
    await pause(SETTLE_MS);
  };
  const stopOnLive = async () => {
    await press("Stop");
    await waitText("[data-testid=engine-state]", "Session ended");
  };
  // What History shows: the meeting it has open and marked, and that view's figures.
  const historyView = async () => {
    try {
      const view = await driver.findElement(By.css("[data-screen-view=history] [data-meeting-view]"));
      const marked = await driver.findElement(By.css("[data-screen-view=history] [data-meeting][aria-current=true]"));
      return {
        id: await view.getAttribute("data-meeting-view"),
        marked: await marked.getAttribute("data-meeting"),
        facts: await (await driver.findElement(By.css("[data-facts]"))).getText(),
        lines: await count("[data-meeting-view] [data-line]"),
        answers: await count("[data-meeting-view] [data-answer]"),
      };
    } catch {
      return null; // between two views
    }
  };
  // Opens History; it must come to show the newest meeting as stored.
  const openHistoryOnNewest = async () => {
    const [newest] = await invokeCommand(driver, "history_list", { limit: 1 });
    const stored = await invokeCommand(driver, "history_get", { id: newest.id });
    const want = {
      id: newest.id,
      marked: newest.id,
      duration: `Duration: ${clockOf(stored.durationSec)}`,
      lines: stored.utterances.length,
      answers: stored.suggestions.length,
    };
    await nav("History");
    let seen = null;
    await driver.wait(async () => {
      const v = await historyView();
      seen = v && { id: v.id, marked: v.marked, duration: /Duration: \d+:\d\d/.exec(v.facts)?.[0], lines: v.lines, answers: v.answers };
      return JSON.stringify(seen) === JSON.stringify(want);
    }, WAIT_MS).catch(() => {
      assert.deepEqual(seen, want, "History does not show the newest meeting as stored");
    });
    return stored;
  };

  // --- First meeting: its lines and answer reach the overlays -----------
  await startMeeting();
  await openLive();
  await speakUntilAnswer();
  const first = await waitOverlays((s) => s.lines > 0 && s.answers > 0, "the overlays showed no lines and answer");
  console.log(`webdriver: the first meeting showed ${first.lines} line(s) and ${first.answers} answer(s) in the overlays`);
  await stopOnLive();
  await openHistoryOnNewest();
  await nav("Session");
  await waitText("h1", "Session");

  // --- Second meeting: empty overlays, then a reload during it ----------
  await startMeeting();
  // nothing is said yet: whatever the overlays show is the first meeting's
  await waitOverlays((s) => s.lines === 0 && s.answers === 0, "the new meeting's overlays show the last meeting's lines or answer");
  console.log("webdriver: the second meeting's overlays started empty");
  await openLive();
  await speakUntilAnswer();
  const answer = await text("[data-testid=suggestion-target]");
  const before = await elapsed();
  assert.ok(before >= 2, `the meeting ran only ${before} s before the reload`);

  await driver.navigate().refresh();
  await waitText("h1", "Session");
  await waitText("[data-testid=engine-state]", LISTENING);
  // The meeting's own age, from the start its history row keeps; a timer
  // that counts from the reload stays behind it by the time before the reload.
  const [runningRow] = await invokeCommand(driver, "history_list", { limit: 1 });
  assert.equal(runningRow.endedAt, null, "the newest meeting in the history is not the running one");
  const age = () => Math.floor((Date.now() - Date.parse(runningRow.startedAt)) / 1000);
  const stopButton = '//main//button[contains(normalize-space(), "· Stop")]';
  const keepsAge = async (read, where) => {
    let shown = 0;
    await driver.wait(async () => (shown = await read().catch(() => 0)) >= age() - 2, WAIT_MS).catch(() => {
      assert.fail(`after the reload ${where} timer read ${clockOf(shown)}, the meeting is ${clockOf(age())} old (${clockOf(before)} before the reload)`);
    });
    return shown;
  };
  await keepsAge(async () => seconds(/(\d+:\d\d)/.exec(await driver.findElement(By.xpath(stopButton)).getText())[1]), "the Session screen's");
  await nav("Live");
  await waitText("h1", "Live");
  const after = await keepsAge(elapsed, "Live's");
  assert.ok(after >= before, `after the reload Live's timer read ${clockOf(after)}, before it ${clockOf(before)}`);
  await driver.wait(async () => (await count("[data-testid=recent-line]")) > 0, WAIT_MS, "after the reload Live shows no lines");
  await waitText("[data-testid=suggestion-target]", answer);
  console.log(`webdriver: after the reload Live read ${clockOf(after)} (${clockOf(before)} before it), its lines and the answer "${answer}"`);
  await stopOnLive();

  // --- History after it: the newest meeting, as stored ------------------
  const second = await openHistoryOnNewest();
  assert.ok(second.endedAt && second.durationSec >= after, `stored: ended ${second.endedAt}, ${second.durationSec} s`);
  console.log(`webdriver: History opened on the meeting just ended as stored: ${clockOf(second.durationSec)}, ${second.utterances.length} lines, ${second.suggestions.length} answers`);

  // --- Third meeting, without a reload: History opens on it --------------
  await nav("Session");
  await waitText("h1", "Session");
  await startMeeting();
  await openLive();
  await stopOnLive();
  const third = await openHistoryOnNewest();
  assert.notEqual(third.id, second.id);
  console.log("webdriver: History opened on the third meeting just ended");
});
