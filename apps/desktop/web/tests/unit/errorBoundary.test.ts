import { describe, expect, it } from "vitest";
import { errorReportName } from "../../src/shared/ui/ErrorBoundary";

describe("render-error names", () => {
  class CustomFailure extends Error {
    name = "CustomFailure";
  }
  const named = (name: string) => Object.assign(new Error("m"), { name });
  it.each([
    [new TypeError("secret"), "TypeError"],
    [new CustomFailure("x"), "CustomFailure"],
    [named("has space"), "error"],
    [named("A".repeat(32)), "A".repeat(32)],
    [named("A".repeat(33)), "error"],
    [named("9lives"), "error"],
    [named(""), "Error"],
    ["a thrown string", "string"],
    [42, "number"],
    [undefined, "undefined"],
    [null, "null"],
    [{ plain: true }, "Object"],
  ])("%s → %s", (err, want) => {
    expect(errorReportName(err)).toBe(want);
  });
});
