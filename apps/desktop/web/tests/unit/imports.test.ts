import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { findCycles, importGraph, type Graph } from "./importGraph";

const graph = (edges: Record<string, string[]>): Graph => new Map(Object.entries(edges));

describe("import cycles", () => {
  it.each([
    ["none", { a: ["b", "c"], b: ["c"], c: [] }, []],
    ["a self-import", { a: ["a"], b: ["a"] }, [["a", "a"]]],
    ["two files", { a: ["b"], b: ["a"], c: ["a"] }, [["a", "b", "a"]]],
    ["three files, found from any side", { z: ["x"], x: ["y"], y: ["z"] }, [["x", "y", "z", "x"]]],
    ["the shortest way back", { a: ["b", "c"], b: ["c"], c: ["a"] }, [["a", "c", "a"]]],
    ["two apart", { a: ["b"], b: ["a"], c: ["d"], d: ["c"], e: ["a", "c"] }, [["a", "b", "a"], ["c", "d", "c"]]],
    ["an edge to a file outside the graph", { a: ["gone"] }, []],
  ])("%s", (_n, edges, want) => {
    expect(findCycles(graph(edges))).toEqual(want);
  });

  it.each([
    ["static", 'import { x } from "./b";'],
    ["type-only", 'import type { X } from "./b";'],
    ["re-export", 'export { x } from "./b";'],
    ["dynamic", 'const m = () => import("./b");'],
    ["side effect only", 'import "./b";'],
    ["a folder's index", 'import { x } from "./dir";'],
    ["a .tsx file", 'import { X } from "./c";'],
  ])("follows an import: %s", (_n, line) => {
    const root = mkdtempSync(join(tmpdir(), "lorva-imports-"));
    try {
      mkdirSync(join(root, "src/dir"), { recursive: true });
      writeFileSync(join(root, "src/b.ts"), "export const x = 1;");
      writeFileSync(join(root, "src/c.tsx"), "export const X = 1;");
      writeFileSync(join(root, "src/dir/index.ts"), "export const x = 1;");
      writeFileSync(join(root, "src/a.ts"), `${line}\nimport "./style.css";\nimport { useState } from "react";\n`);
      const want = line.includes("dir") ? "src/dir/index.ts" : line.includes("./c") ? "src/c.tsx" : "src/b.ts";
      expect(importGraph(root, ["src"]).get("src/a.ts")).toEqual([want]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("the web sources have none", () => {
    const g = importGraph(resolve(__dirname, "../.."), ["src", "tests"]);
    expect(g.size).toBeGreaterThan(20);
    expect(findCycles(g).map((c) => c.join(" → "))).toEqual([]);
  });
});
