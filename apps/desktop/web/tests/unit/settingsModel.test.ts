import { describe, expect, it } from "vitest";
import { defaultSettings, normaliseSettings } from "../../src/shared/model/settings";

describe("settings normalisation", () => {
  const d = defaultSettings();
  it.each([
    ["nothing", undefined, d],
    ["not an object", "x", d],
    ["one group key", { languages: { target: "de" } }, { ...d, languages: { source: "", target: "de" } }],
    [
      "unknown keys survive at every level",
      { overlay: { mode: "both", stealth: true, bounds: { x: 1 } }, ai: { style: "short" }, extra: 7 },
      { ...d, overlay: { ...d.overlay, mode: "both", stealth: true, bounds: { x: 1 } }, ai: { sttMode: "auto", style: "short" }, extra: 7 },
    ],
    ["features taken whole", { features: { transcript: false } }, { ...d, features: { transcript: false } }],
    ["scalars taken as given", { callDetection: "off", autostart: true }, { ...d, callDetection: "off", autostart: true }],
    ["a group that is not an object", { privacy: 3 }, d],
  ])("%s", (_n, given, want) => {
    expect(normaliseSettings(given)).toEqual(want);
  });
});
