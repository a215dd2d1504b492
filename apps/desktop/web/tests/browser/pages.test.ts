import { describe, expect, it } from "vitest";
import { base, HARNESS, newFrozenPage, open, withContext } from "./fixture";

const FEED_EVENTS = ["state", "transcript", "translation", "suggestion", "latency", "quota", "error"];

describe("plain browser on the mock", () => {
  it("answers commands through the api", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const r = await page.evaluate(async () => {
        const { api, invoke, inHost, toastsStore } = (window as any).lorva;
        const wrong = await api.authVerify("a@b.co", "000000").catch((e: Error) => e.message);
        const unknown = await invoke("no_such_command").catch((e: Error) => e.message);
        const reports = [];
        for (let i = 0; i < 6; i++) reports.push((await api.supportSend("it broke")).id);
        return {
          inHost,
          meetings: (await api.historyList()).map((m: any) => m.id),
          hits: (await api.historySearch("burn")).length,
          wrong,
          unknown,
          reports,
          toasts: toastsStore.get().length,
          mock: "__lorvaMock" in window,
        };
      });
      expect(r).toEqual({
        inHost: false,
        meetings: ["mock-1", "mock-2", "mock-3"],
        hits: 1,
        wrong: "invalid_code",
        unknown: "unknown command no_such_command",
        reports: ["tkt_1", "tkt_2", "tkt_3", "tkt_4", "tkt_5", ""],
        toasts: 0,
        mock: true,
      });
    });
  });

  it("answers the query hooks: ?offline and ?calldetect", async () => {
    await withContext(async (ctx) => {
      const page = await ctx.newPage();
      await page.clock.install();
      await page.goto(`${HARNESS}?offline&calldetect`);
      await page.waitForFunction(() => "lorva" in window);
      await page.evaluate(() => {
        const w = window as any;
        w.calls = [];
        w.lorva.listen("call_detected", (p: unknown) => w.calls.push(p));
      });
      await page.waitForFunction(() => "__lorvaMock" in window);
      await page.clock.runFor(1600);
      const me = page.evaluate(() => (window as any).lorva.api.getMe());
      await page.clock.runFor(100);
      expect(await me).toEqual({ offline: true });
      expect(await page.evaluate(() => (window as any).calls)).toEqual([{ app: "Zoom", bundleId: "us.zoom.xos" }]);
    });
  });

  it("plays the scripted session to a second tab through the broadcast channel", async () => {
    await withContext(async (ctx) => {
      // both pages' time moves only when the test says so
      const player = await newFrozenPage(ctx);
      await player.goto(HARNESS);
      const watcher = await open(ctx);
      const record = (names: string[]) => {
        const w = window as any;
        w.got = [];
        for (const n of names) w.lorva.listen(n, (p: unknown) => w.got.push({ n, p, at: Date.now() }));
      };
      for (const page of [watcher, player]) {
        await page.evaluate(record, [...FEED_EVENTS, "probe"]);
        await page.waitForFunction(() => "__lorvaMock" in window);
      }

      await player.evaluate(() => (window as any).lorva.emitToSelf("probe", { only: "here" }));
      const startedAt = await player.evaluate(() => {
        void (window as any).lorva.api.startSession({ targetLang: "ru" });
        return Date.now();
      });
      await player.clock.runFor(21_000);
      await watcher.waitForFunction(() => (window as any).got.length >= 344, null, { timeout: 20_000 });

      const played = await player.evaluate(() => (window as any).got);
      const seen = await watcher.evaluate(() => (window as any).got);
      const feed = played.filter((e: any) => e.n !== "probe");
      expect(played[0]).toMatchObject({ n: "probe", p: { only: "here" } });
      expect(feed.length).toBe(344);
      // the feed starts after the mock's 60 ms answer delay; its last event is 20,466 ms in
      expect(feed.at(-1).at - startedAt).toBe(60 + 20_466);
      expect(feed[0]).toMatchObject({ n: "state", p: { state: "connecting" } });
      // the second tab gets the same events in the same order, and not the page-local probe
      expect(seen.map((e: any) => [e.n, e.p])).toEqual(feed.map((e: any) => [e.n, e.p]));
    });
  });

  it("switches the interface language and keeps it", async () => {
    const SIGNED_IN = {
      "lorva.onboarding": { step: "done", completed: true, legalAccepted: true, soundOk: true },
      "lorva.mock.me": { email: "a@b.co", plan: "free", minutesUsed: 3, minutesLimit: 60, periodEnd: "" },
    };
    const nav = (page: import("playwright-core").Page) => page.getByRole("navigation", { name: "Main" }).getByRole("button").allTextContents();
    await withContext(async (ctx) => {
      await ctx.addInitScript((seed) => {
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
      }, SIGNED_IN);
      const page = await open(ctx, `${base}/index.html`);
      await expect.poll(() => nav(page)).toEqual(["Session", "Context", "Live", "History", "Settings"]);
      await page.evaluate(() => localStorage.setItem("lorva.locale", "ru"));
      await page.reload();
      await expect.poll(() => nav(page)).toEqual(["Сессия", "Контекст", "Live", "История", "Настройки"]);
      expect(await page.getAttribute("html", "lang")).toBe("ru");
    });
    // no stored choice: the browser's language decides
    await withContext(async (ctx) => {
      const page = await open(ctx, `${base}/index.html`);
      await expect.poll(() => page.locator("h1").textContent()).toBe("Добро пожаловать в Lorva");
      expect(await page.getAttribute("html", "lang")).toBe("ru");
    }, "ru-RU");
  });
  it("reports a render error by its class name only", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const logged: unknown[] = [];
      page.on("console", async (m) => {
        if (m.text().startsWith("[mock] report_error")) logged.push(await m.args()[1].jsonValue());
      });
      await page.click("#boom");
      await page.getByRole("alert").waitFor();
      expect(await page.getByRole("alert").textContent()).toContain("Something in this screen stopped working");
      await expect.poll(() => logged).toEqual([{ kind: "render_error", name: "TypeError", location: "harness" }]);
    });
  });
  it("opens an external address in a new tab of its own, without asking the mock", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const target = `${base}/index.html?external`;
      const [tab, r] = await Promise.all([
        ctx.waitForEvent("page"),
        page.evaluate((url) => {
          const w = window as any;
          const opened: unknown[] = [];
          const original = window.open;
          window.open = (...args: Parameters<typeof window.open>) => {
            opened.push(args);
            return original.apply(window, args);
          };
          const done = w.lorva.openExternal(url);
          // opened at once, within the click that asked for it, not after a command round trip
          const atOnce = opened.length;
          return done.then(() => ({ atOnce, opened, mock: "__lorvaMock" in window }));
        }, target),
      ]);
      expect(r).toEqual({ atOnce: 1, opened: [[target, "_blank", "noopener,noreferrer"]], mock: false });
      await tab.waitForLoadState();
      expect(tab.url()).toBe(target);
      expect(await tab.evaluate(() => [window.opener, document.referrer])).toEqual([null, ""]);
    });
  });
});

describe("the tests' frozen clock", () => {
  it("stands at its time from the first script on, however slowly the test gets to pause it", async () => {
    await withContext(async (ctx) => {
      const pauseAt = ctx.clock.pauseAt.bind(ctx.clock);
      ctx.clock.pauseAt = async (time) => {
        await new Promise((r) => setTimeout(r, 250)); // as on a loaded machine: a running clock moves on meanwhile
        return pauseAt(time);
      };
      const page = await newFrozenPage(ctx, 5_000);
      await page.goto(HARNESS);
      await page.waitForFunction(() => "lorva" in window);
      expect(await page.evaluate(() => [Date.now(), new Date().getTime()])).toEqual([5_000, 5_000]);
      await page.clock.runFor(1_500);
      expect(await page.evaluate(() => Date.now())).toBe(6_500);
    });
  });
});

describe("theme", () => {
  it("applies the token sets and the overlay rules", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const r = await page.evaluate(() => {
        const root = document.documentElement;
        const bg = () => getComputedStyle(document.body).backgroundColor;
        const token = (n: string) => getComputedStyle(root).getPropertyValue(n).trim();
        const out: Record<string, unknown> = { dark: bg(), darkSelf: token("--self") };
        root.dataset.theme = "light";
        Object.assign(out, { light: bg(), lightSelf: token("--self"), lightWarn: token("--warn"), glass: token("--glass") });
        root.dataset.theme = "dark";

        const host = document.createElement("div");
        host.className = "ov-root";
        document.body.append(host);
        const panel = (width: number) => {
          host.innerHTML = `<section class="ov-panel" style="width:${width}px;height:200px"><div class="ov-colhead"></div><div class="ov-body ov-cols"><div class="ov-row"><span>a</span><span>b</span></div></div></section>`;
          const row = host.querySelector(".ov-row")!;
          return [getComputedStyle(row).gridTemplateColumns.split(" ").length, getComputedStyle(host.querySelector(".ov-colhead")!).display];
        };
        out.cols440 = panel(440);
        out.cols441 = panel(441);
        out.dots = ["idle", "listening", "paused", "error:x", "error"].map((state) => {
          host.innerHTML = `<span class="ov-dot" data-engine="${state}"></span>`;
          return getComputedStyle(host.firstElementChild!).backgroundColor;
        });
        // with the remote import refused, the families come from the local font packages
        const width = (family: string) => {
          host.innerHTML = `<span style="font: 20px ${family}">Lorva hears 0123456789</span>`;
          return (host.firstElementChild as HTMLElement).offsetWidth;
        };
        host.innerHTML = `<p class="rounded-panel text-mute font-mono bg-ink/10">x</p>`;
        const u = getComputedStyle(host.firstElementChild!);
        out.utilities = [u.borderTopLeftRadius, u.color, u.fontFamily.split(",")[0], u.backgroundColor !== "rgba(0, 0, 0, 0)"];
        out.localFonts = [width('"Manrope"') !== width("serif"), width('"JetBrains Mono"') !== width("monospace")];
        return out;
      });
      expect(r).toEqual({
        localFonts: [true, true],
        utilities: ["14px", "rgb(139, 147, 161)", '"JetBrains Mono"', true],
        dark: "rgb(12, 16, 23)",
        darkSelf: "#8ab4f8",
        light: "rgb(246, 247, 249)",
        lightSelf: "#8ab4f8",
        lightWarn: "#fdd663",
        glass: "#fafafcc7",
        cols440: [1, "none"],
        cols441: [2, "grid"],
        dots: ["rgb(125, 133, 148)", "rgb(124, 224, 179)", "rgb(253, 214, 99)", "rgb(242, 139, 130)", "rgb(242, 139, 130)"],
      });
    });
  });
  it("keeps the overlay page's window transparent in both sets, with only the panels filled", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const r = await page.evaluate(() => {
        const root = document.documentElement;
        document.body.className = "overlay";
        document.body.innerHTML = `<div class="ov-root"><section class="ov-panel glass" style="width:300px;height:120px"></section></div>`;
        return ["dark", "light"].map((theme) => {
          root.dataset.theme = theme;
          const body = getComputedStyle(document.body);
          const panel = getComputedStyle(document.querySelector(".ov-panel")!).backgroundColor;
          return [theme, getComputedStyle(root).backgroundColor, body.backgroundColor, body.backgroundImage, body.overflow, panel !== "rgba(0, 0, 0, 0)"];
        });
      });
      const clear = "rgba(0, 0, 0, 0)";
      expect(r).toEqual([
        ["dark", clear, clear, "none", "hidden", true],
        ["light", clear, clear, "none", "hidden", true],
      ]);
    });
  });
});

describe("theme choice", () => {
  it("follows the setting, and the system's appearance for auto", async () => {
    await withContext(async (ctx) => {
      const page = await open(ctx);
      const cases = [
        ["light", "auto", "light"],
        ["dark", "auto", "dark"],
        ["light", "dark", "dark"],
        ["dark", "light", "light"],
        ["dark", "unknown", "light"],
      ] as const;
      for (const [system, setting, want] of cases) {
        await page.emulateMedia({ colorScheme: system });
        const got = await page.evaluate((s) => {
          (window as any).lorva.applyTheme(s);
          return document.documentElement.dataset.theme;
        }, setting);
        expect(got, `${system} ${setting}`).toBe(want);
      }
    });
  });
});

describe("inside the application shell", () => {
  it("never loads the mock and tells a missing command from a real error", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        const sent: string[] = [];
        (window as any).__lorvaHost = {
          label: "main",
          sent,
          invoke(cmd: string, args: string) {
            sent.push(`${cmd} ${args}`);
            if (cmd === "history_export") return Promise.reject("meeting not found");
            if (cmd === "engine_state") return Promise.resolve('"idle"');
            return Promise.reject(`Command ${cmd} not found`);
          },
          listen: () => Promise.resolve(1),
          unlisten() {},
          emitTo: () => Promise.resolve(),
        };
      });
      const requests: string[] = [];
      ctx.on("request", (r) => requests.push(r.url()));
      const page = await open(ctx);
      const r = await page.evaluate(async () => {
        const { api, invoke, inHost, toastsStore } = (window as any).lorva;
        return {
          inHost,
          state: await api.engineState(),
          missing: await invoke("models_status"),
          real: await api.historyExport("gone", "md").catch((e: Error) => e.message),
          toasts: toastsStore.get().map((x: any) => x.text),
          sent: (window as any).__lorvaHost.sent,
          mock: "__lorvaMock" in window,
        };
      });
      expect(r).toEqual({
        inHost: true,
        state: "idle",
        missing: undefined,
        real: "meeting not found",
        toasts: ["models_status is not available yet — running in mock mode."],
        sent: ["engine_state {}", "models_status {}", 'history_export {"id":"gone","format":"md","translation":true}'],
        mock: false,
      });
      expect(requests.filter((u) => /\/mock-[^/]*\.js$/.test(u))).toEqual([]);
    });
  });

  it("the main page shows a command the shell lacks as a toast", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        (window as any).__lorvaHost = {
          label: "main",
          invoke: (cmd: string) => (cmd === "get_me" ? Promise.reject(`Command ${cmd} not found`) : Promise.resolve("null")),
          listen: () => Promise.resolve(1),
          unlisten() {},
          emitTo: () => Promise.resolve(),
        };
      });
      const page = await open(ctx, `${base}/index.html`);
      await expect.poll(() => page.getByRole("status").allTextContents()).toEqual(["get_me is not available yet — running in mock mode."]);
    });
  });

  it("a listener stopped before the shell confirmed it gets no more events", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        // registers at once, confirms only when told, as a busy shell may
        const handlers = new Map<number, (json: string) => void>();
        const confirms: (() => void)[] = [];
        (window as any).__lorvaHost = {
          label: "main",
          invoke: () => Promise.resolve("null"),
          listen(_event: string, handler: (json: string) => void) {
            const id = handlers.size + 1;
            handlers.set(id, handler);
            return new Promise<number>((ok) => confirms.push(() => ok(id)));
          },
          unlisten: (id: number) => handlers.delete(id),
          emitTo: () => Promise.resolve(),
          fire: (payload: unknown) => [...handlers.values()].forEach((h) => h(JSON.stringify(payload))),
          confirm: () => confirms.splice(0).forEach((c) => c()),
          handlers,
        };
      });
      const page = await open(ctx);
      const r = await page.evaluate(async () => {
        const w = window as any;
        const got: unknown[] = [];
        const stop = w.lorva.listen("levels", (p: unknown) => got.push(p));
        while (w.__lorvaHost.handlers.size === 0) await new Promise((ok) => setTimeout(ok, 10));
        w.__lorvaHost.fire({ speaker: 0.5, mic: 0 });
        stop();
        w.__lorvaHost.fire({ speaker: 1, mic: 1 });
        w.__lorvaHost.confirm();
        await new Promise((ok) => setTimeout(ok, 50));
        w.__lorvaHost.fire({ speaker: 0, mic: 1 });
        return { got, registered: w.__lorvaHost.handlers.size };
      });
      expect(r).toEqual({ got: [{ speaker: 0.5, mic: 0 }], registered: 0 });
    });
  });

  it("shows a refused settings load with a retry instead of a blank window", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        const w = window as any;
        w.refuseSettings = true;
        w.asked = 0;
        w.__lorvaHost = {
          label: "main",
          invoke(cmd: string) {
            if (cmd === "get_settings") w.asked++;
            if (cmd === "get_settings" && w.refuseSettings) return Promise.reject("settings file unreadable");
            return Promise.resolve("null");
          },
          listen: () => Promise.resolve(1),
          unlisten() {},
          emitTo: () => Promise.resolve(),
        };
      });
      const page = await ctx.newPage();
      await page.goto(`${base}/index.html`);
      const alert = page.getByRole("alert");
      await expect.poll(() => alert.textContent()).toBe("Error: settings file unreadableTry again");
      // refused again: the notice stays, and so does the retry
      const asked = () => page.evaluate(() => (window as any).asked as number);
      const before = await asked();
      await page.getByRole("button", { name: "Try again" }).click();
      await expect.poll(asked).toBe(before + 1);
      await expect.poll(() => page.getByRole("button", { name: "Try again" }).isEnabled()).toBe(true);
      expect(await alert.textContent()).toBe("Error: settings file unreadableTry again");
      await page.evaluate(() => ((window as any).refuseSettings = false));
      await page.getByRole("button", { name: "Try again" }).click();
      await expect.poll(() => page.locator("[data-route=onboarding] h1").textContent()).toBe("Welcome to Lorva");
      expect(await alert.count()).toBe(0);
    });
  });

  it("a settings save the shell never answers gives way to the next after the time limit", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        const w = window as any;
        w.saves = [];
        w.__lorvaHost = {
          label: "main",
          invoke(cmd: string, args: string) {
            if (cmd !== "set_settings") return Promise.resolve("null");
            w.saves.push(JSON.parse(args).settings.overlay.opacity);
            return w.saves.length === 1 ? new Promise(() => {}) : Promise.resolve("null");
          },
          listen: () => Promise.resolve(1),
          unlisten() {},
          emitTo: () => Promise.resolve(),
        };
      });
      // the page's time moves only when the test says so
      const page = await newFrozenPage(ctx);
      await page.goto(HARNESS);
      await page.waitForFunction(() => "lorva" in window);
      await page.evaluate(async () => {
        const w = window as any;
        await w.lorva.invoke("engine_state"); // the bridge's module is in before the clock matters
        const settle = (p: Promise<unknown>) => p.then(() => "saved", (e: Error) => e.message);
        w.first = settle(w.lorva.updateOverlay({ opacity: 60 }));
        w.second = settle(w.lorva.updateOverlay({ opacity: 40 }));
      });
      await page.clock.runFor(9_999);
      expect(await page.evaluate(() => (window as any).saves)).toEqual([60]);
      await page.clock.runFor(1);
      const r = await page.evaluate(async () => {
        const w = window as any;
        return {
          first: await w.first,
          second: await w.second,
          saves: w.saves,
          shown: w.lorva.settingsStore.get().overlay.opacity,
          toasts: w.lorva.toastsStore.get().map((x: any) => [x.text, x.kind]),
        };
      });
      expect(r).toEqual({
        first: "The settings were not saved: no answer within 10 s.",
        second: "saved",
        saves: [60, 40],
        shown: 40,
        toasts: [["Error: The settings were not saved: no answer within 10 s.", "error"]],
      });
    });
  });

  it("feature switches: the page-load answer does not undo a newer change", async () => {
    await withContext(async (ctx) => {
      await ctx.addInitScript(() => {
        const w = window as any;
        const handlers: ((json: string) => void)[] = [];
        w.answerSettings = () => {};
        w.__lorvaHost = {
          label: "main",
          invoke(cmd: string) {
            if (cmd === "get_settings") return new Promise((ok) => (w.answerSettings = ok));
            return Promise.resolve("null");
          },
          listen(_event: string, handler: (json: string) => void) {
            handlers.push(handler);
            return Promise.resolve(handlers.length);
          },
          unlisten() {},
          emitTo: () => Promise.resolve(),
          fire: (payload: unknown) => handlers.forEach((h) => h(JSON.stringify(payload))),
          handlers,
        };
      });
      const page = await open(ctx);
      const off = await page.evaluate(async () => {
        const w = window as any;
        const wait = (ready: () => boolean) =>
          new Promise<void>((ok) => {
            const check = () => (ready() ? ok() : setTimeout(check, 10));
            check();
          });
        w.lorva.subscribeFeatures();
        await wait(() => w.__lorvaHost.handlers.length > 0);
        w.__lorvaHost.fire({ transcript: true, translation: true, prompter: false, prompterAuto: true, recording: true });
        w.answerSettings(JSON.stringify({ features: { transcript: true, translation: true, prompter: true, prompterAuto: true, recording: false } }));
        await new Promise((ok) => setTimeout(ok, 50));
        return Object.entries(w.lorva.featuresStore.get()).filter(([, on]) => !on).map(([k]) => k);
      });
      expect(off).toEqual(["prompter"]);
    });
  });

  it("reloads only the crashed page from the crash panel, never restarting the application", async () => {
    await withContext(async (ctx) => {
      // commands are recorded on the test's side so that they survive the reload
      const sent: string[] = [];
      await ctx.exposeFunction("__recordCommand", (cmd: string) => void sent.push(cmd));
      await ctx.addInitScript(() => {
        const w = window as any;
        w.__lorvaHost = {
          label: "main",
          invoke(cmd: string) {
            w.__recordCommand(cmd);
            return Promise.resolve("null");
          },
          listen: () => Promise.resolve(1),
          unlisten() {},
          emitTo: () => Promise.resolve(),
        };
      });
      const page = await open(ctx);
      await page.evaluate(() => ((window as any).beforeReload = true));
      await page.click("#boom");
      const reload = page.getByRole("button", { name: "Reload" });
      await expect.poll(() => sent).toEqual(["report_error"]);
      await Promise.all([page.waitForEvent("load", { timeout: 10_000 }), reload.click()]);
      await page.locator("#boom").waitFor();
      expect(await page.evaluate(() => "beforeReload" in window)).toBe(false);
      expect(sent).toEqual(["report_error"]);
    });
  });
});
