import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cutGoal, fromTemplate, isDirty, keepEdits, toDraft } from "../../src/main/context/presetDraft";
import type { ContextFile } from "../../src/shared/bridge/types";
import {
  batchPaths,
  contextFiles,
  contextFilesReduce,
  contextFilesStore,
  fileNameOf,
  initialContextFiles,
  resetContextFiles,
  type ContextFilesChange,
  type ContextFilesState,
} from "../../src/shared/stores/contextFiles";
import { toastsStore } from "../../src/shared/stores/toasts";
import { flush, host } from "./host";

const file = (id: string, status: ContextFile["status"] = "ready"): ContextFile => ({ id, filename: `${id}.md`, mime: "text/markdown", size: 1, status });
const run = (changes: ContextFilesChange[], from: ContextFilesState = initialContextFiles) => changes.reduce(contextFilesReduce, from);

describe("context files changes", () => {
  it.each<[string, ContextFilesChange[], Partial<ContextFilesState>]>([
    ["open resets and loads", [{ type: "open", presetId: "p1" }], { presetId: "p1", loading: true, files: [] }],
    ["the same preset again changes nothing", [{ type: "open", presetId: "p1" }, { type: "loaded", presetId: "p1", files: [file("a")] }, { type: "open", presetId: "p1" }], { files: [file("a")], loading: false }],
    ["a list for another preset is ignored", [{ type: "open", presetId: "p1" }, { type: "loaded", presetId: "p2", files: [file("a")] }], { files: [], loading: true }],
    ["another preset's batch leaves the panel alone", [
      { type: "open", presetId: "p1" },
      { type: "uploading", presetId: "p2", flag: true },
      { type: "uploaded", presetId: "p2", file: file("a") },
      { type: "error", presetId: "p2", message: "too_large" },
    ], { presetId: "p1", files: [], uploading: false, error: null }],
    ["the open preset's upload ends its uploading", [
      { type: "open", presetId: "p1" },
      { type: "uploading", presetId: "p1", flag: true },
      { type: "uploaded", presetId: "p1", file: file("a") },
    ], { files: [file("a")], uploading: false }],
    ["an upload replaces its entry or is appended", [
      { type: "open", presetId: "p1" },
      { type: "loaded", presetId: "p1", files: [file("a", "processing")] },
      { type: "uploaded", presetId: "p1", file: file("a") },
      { type: "uploaded", presetId: "p1", file: file("b", "processing") },
    ], { files: [file("a"), file("b", "processing")], uploading: false }],
    ["an error ends loading and uploading", [
      { type: "open", presetId: "p1" },
      { type: "uploading", presetId: "p1", flag: true },
      { type: "error", presetId: "p1", message: "offline" },
    ], { error: "offline", loading: false, uploading: false }],
    ["uploading clears the error", [{ type: "open", presetId: "p1" }, { type: "error", presetId: "p1", message: "x" }, { type: "uploading", presetId: "p1", flag: true }], { error: null, uploading: true }],
    ["a list clears the error", [{ type: "open", presetId: "p1" }, { type: "error", presetId: "p1", message: "x" }, { type: "loaded", presetId: "p1", files: [] }], { error: null }],
    ["removed drops the entry", [{ type: "open", presetId: "p1" }, { type: "loaded", presetId: "p1", files: [file("a"), file("b")] }, { type: "removed", fileId: "a" }], { files: [file("b")] }],
    ["closing the panel's preset", [{ type: "open", presetId: "p1" }, { type: "open", presetId: null }], initialContextFiles],
  ])("%s", (_n, changes, want) => {
    expect(run(changes)).toMatchObject(want);
  });

  it.each([
    [8, 5, 2],
    [0, 3, 3],
    [10, 1, 0],
    [12, 1, 0],
  ])("with %i shown a batch of %i uploads %i", (shown, dropped, want) => {
    expect(batchPaths(Array.from({ length: dropped }, (_, i) => `/d/${i}.md`), shown)).toHaveLength(want);
  });

  it.each([
    ["/home/ada/notes.md", "notes.md"],
    ["C:\\docs\\plan.pdf", "plan.pdf"],
    ["plain.txt", "plain.txt"],
  ])("%s is named %s", (path, want) => {
    expect(fileNameOf(path)).toBe(want);
  });
});

describe("context files panel", () => {
  beforeEach(() => {
    host.reset();
    resetContextFiles();
    toastsStore.set([]);
  });
  afterEach(() => {
    vi.useRealTimers();
    resetContextFiles();
  });

  it("uploads in order the paths that fit, and stops at the first failure", async () => {
    host.replies.set("files_list", Array.from({ length: 7 }, (_, i) => file(`f${i}`)));
    host.replies.set("files_upload", ({ path }: { path: string }) =>
      path.endsWith("bad.md") ? Promise.reject("too_large: over 20 MiB") : { ...file(path.slice(-4, -3)), status: "processing" },
    );
    await contextFiles.show("p1");
    await contextFiles.upload(["/x/a.md", "/x/bad.md", "/x/c.md", "/x/d.md"]);
    const uploads = host.calls.filter((c) => c.cmd === "files_upload").map((c) => JSON.parse(c.args));
    expect(uploads).toEqual([{ presetId: "p1", path: "/x/a.md" }, { presetId: "p1", path: "/x/bad.md" }]);
    expect(contextFilesStore.get()).toMatchObject({ error: "too_large: over 20 MiB", uploading: false });
    expect(contextFilesStore.get().files).toHaveLength(8);
    expect(toastsStore.get().map((x) => [x.kind, x.text])).toEqual([
      ["info", "a.md uploaded — indexing"],
      ["error", "Error: too_large: over 20 MiB"],
    ]);
  });

  it("a batch stays with its preset when another is opened", async () => {
    host.replies.set("files_list", []);
    const pending: ((ok: boolean) => void)[] = [];
    host.replies.set("files_upload", ({ path }: { path: string }) =>
      new Promise((ok, fail) => pending.push((good) => (good ? ok(file(path.slice(-4, -3))) : fail("too_large")))),
    );
    const state = () => {
      const { presetId, uploading, error, files } = contextFilesStore.get();
      return { presetId, uploading, error, files: files.map((f) => f.id) };
    };
    await contextFiles.show("p1");
    const first = contextFiles.upload(["/x/a.md", "/x/b.md"]);
    await flush();
    expect(state()).toEqual({ presetId: "p1", uploading: true, error: null, files: [] });

    await contextFiles.show("p2");
    expect(state()).toEqual({ presetId: "p2", uploading: false, error: null, files: [] });
    pending[0](true); // p1's first file
    await flush();
    expect(state()).toEqual({ presetId: "p2", uploading: false, error: null, files: [] });
    const second = contextFiles.upload(["/y/c.md"]); // p2's own batch runs beside it
    await flush();
    expect(state()).toEqual({ presetId: "p2", uploading: true, error: null, files: [] });
    pending[1](false); // p1's second file fails
    pending[2](true);
    await Promise.all([first, second]);
    expect(state()).toEqual({ presetId: "p2", uploading: false, error: null, files: ["c"] });
    expect(host.calls.filter((c) => c.cmd === "files_upload").map((c) => JSON.parse(c.args))).toEqual([
      { presetId: "p1", path: "/x/a.md" },
      { presetId: "p1", path: "/x/b.md" },
      { presetId: "p2", path: "/y/c.md" },
    ]);
  });

  it("a preset opened again while its batch runs shows it uploading", async () => {
    host.replies.set("files_list", []);
    let done: (f: ContextFile) => void = () => {};
    host.replies.set("files_upload", () => new Promise((ok) => (done = ok)));
    await contextFiles.show("p1");
    const batch = contextFiles.upload(["/x/a.md"]);
    await contextFiles.show("p2");
    await contextFiles.show("p1");
    expect(contextFilesStore.get()).toMatchObject({ presetId: "p1", uploading: true });
    done(file("a"));
    await batch;
    expect(contextFilesStore.get()).toMatchObject({ presetId: "p1", uploading: false, files: [file("a")] });
  });

  it("uploads only the five accepted types and names the others", async () => {
    host.replies.set("files_list", []);
    host.replies.set("files_upload", ({ path }: { path: string }) => ({ ...file(fileNameOf(path)), filename: fileNameOf(path) }));
    await contextFiles.show("p1");
    await contextFiles.upload(["/x/a.md", "/x/data.bin", "C:\\y\\B.PDF", "/x/plan.docx", "/x/notes", "/x/.csv", "/x/t.txt", "/x/s.csv", "/x/x.pdf.exe"]);
    expect(host.calls.filter((c) => c.cmd === "files_upload").map((c) => JSON.parse(c.args).path)).toEqual([
      "/x/a.md",
      "C:\\y\\B.PDF",
      "/x/plan.docx",
      "/x/t.txt",
      "/x/s.csv",
    ]);
    expect(toastsStore.get().filter((x) => x.kind === "error").map((x) => x.text)).toEqual([
      "Not added: data.bin, notes, .csv, x.pdf.exe. Only pdf, docx, txt, md, csv files are accepted.",
    ]);
  });

  it("polls every 2 s while a file is processing and the panel is open", async () => {
    vi.useFakeTimers();
    let answers = [[file("a", "processing")], [file("a", "processing")], [file("a")]];
    host.replies.set("files_list", () => answers.shift() ?? [file("a")]);
    const lists = () => host.calls.filter((c) => c.cmd === "files_list").length;
    await contextFiles.show("p1");
    expect(lists()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(lists()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(lists()).toBe(3);
    expect(contextFilesStore.get().files).toEqual([file("a")]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lists()).toBe(3);

    answers = [[file("b", "processing")]];
    await contextFiles.show("p2");
    contextFiles.hide();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lists()).toBe(4);
  });

  it("an upload still being indexed brings the polling back after it ended", async () => {
    vi.useFakeTimers();
    host.replies.set("files_list", () => [file("a")]);
    host.replies.set("files_upload", file("b", "processing"));
    const lists = () => host.calls.filter((c) => c.cmd === "files_list").length;
    await contextFiles.show("p1");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lists()).toBe(1);
    await contextFiles.upload(["/x/b.md"]);
    host.replies.set("files_list", () => [file("a"), file("b")]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(lists()).toBe(2);
    expect(contextFilesStore.get().files).toEqual([file("a"), file("b")]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lists()).toBe(2);
  });

  it("a fetch under way when the panel closes schedules nothing", async () => {
    vi.useFakeTimers();
    let answer: (v: ContextFile[]) => void = () => {};
    host.replies.set("files_list", () => new Promise((ok) => (answer = ok)));
    const shown = contextFiles.show("p1");
    await vi.advanceTimersByTimeAsync(0);
    contextFiles.hide();
    answer([file("a", "processing")]);
    await shown;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.calls.filter((c) => c.cmd === "files_list")).toHaveLength(1);
  });
});

describe("preset draft", () => {
  const stored = { id: "p1", name: "Board", goal: "g", glossary: [{ term: "a", translation: "b" }] };
  const draft = toDraft(stored);

  it.each([
    ["no draft", null, stored, false],
    ["an untouched copy", draft, stored, false],
    ["a changed field", { ...draft, role: "CEO" }, stored, true],
    ["a change undone by hand", { ...draft, role: "" }, stored, false],
    ["a changed glossary entry", { ...draft, glossary: [{ term: "a", translation: "c" }] }, stored, true],
    ["a template's draft", fromTemplate("blank", "New preset", "2026-01-01T00:00:00Z"), undefined, true],
  ])("%s", (_n, d, s, want) => {
    expect(isDirty(d, s)).toBe(want);
  });

  it.each([
    ["nothing typed since: the answer whole", "p1", {}],
    ["a field typed during the save stays", "p1", { goal: "later" }],
    ["a new preset takes the answer's id and keeps the typing", "", { about: "more" }],
  ])("a save's answer: %s", (_n, id, typed) => {
    const sent = { ...draft, id, role: "CEO" };
    const answer = { ...sent, id: "p1", name: "Board (stored)", updatedAt: "2026-02-01T00:00:00Z" };
    const after = keepEdits({ ...sent, ...typed }, sent, answer);
    expect(after).toEqual({ ...answer, ...typed });
    expect(isDirty(after, answer)).toBe(Object.keys(typed).length > 0);
  });

  it("cuts the goal at 500", () => {
    expect(cutGoal("x".repeat(600))).toHaveLength(500);
    expect(cutGoal("short")).toBe("short");
  });

  it.each([
    ["investor", { style: "short", role: "Founder / CEO", glossary: [
      { term: "burn", translation: "monthly net cash outflow" },
      { term: "runway", translation: "months until cash runs out" },
    ] }],
    ["sales", { style: "friendly", role: "Account executive", glossary: [] }],
    ["interview", { style: "formal", role: "Hiring manager" }],
    ["bank", { style: "formal", role: "Customer" }],
    ["supplier", { style: "short", role: "Procurement lead", goal: "Negotiate price and delivery terms with a supplier." }],
    ["blank", { style: "short", role: "", goal: "", glossary: [] }],
  ] as const)("the %s template", (id, want) => {
    const d = fromTemplate(id, "Name", "2026-01-01T00:00:00Z");
    expect(d).toMatchObject({ id: "", name: "Name", about: "", instructions: "", counterpartLang: "", updatedAt: "2026-01-01T00:00:00Z", ...want });
  });
});
