import { createElement as h, type ReactElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { BrandMark, Button, Chip, Field, Kbd, Panel, Select, Slider, Switch, TextArea, TextInput } from "../../src/shared/ui/kit";

const html = (el: ReactElement) => renderToStaticMarkup(el);

describe("interface kit", () => {
  it.each<[string, ReactElement, RegExp[]]>([
    ["a button is of type button by default", h(Button, null, "Go"), [/^<button type="button" data-variant="primary" data-size="md"/]],
    ["a submit button stays one", h(Button, { type: "submit", variant: "ghost", size: "sm" }, "Go"), [/type="submit" data-variant="ghost" data-size="sm"/]],
    ["pulse puts a dot before the label", h(Button, { pulse: true }, "Live"), [/<span aria-hidden="true" class="pulse[^"]*"><\/span>Live<\/button>$/]],
    ["a disabled button", h(Button, { disabled: true, variant: "danger", size: "lg" }, "x"), [/disabled=""/, /disabled:opacity-40/, /disabled:cursor-not-allowed/, /h-14/]],
    ["a field's error is an alert and hides the hint", h(Field, { label: "Name", htmlFor: "n", hint: "h", error: "bad" }, h(TextInput, { id: "n", invalid: true })),
      [/<label for="n"/, /aria-invalid="true"/, /<p role="alert"[^>]*>bad<\/p>/, /^(?!.*>h<)/]],
    ["a field without error shows its hint", h(Field, { label: "Name", hint: "h" }), [/>h<\/p>/, /^(?!.*role="alert")/]],
    ["a valid input has no invalid state", h(TextInput, { value: "a", readOnly: true }), [/^(?!.*aria-invalid)/, /h-10/]],
    ["a text area resizes vertically only", h(TextArea, null), [/min-h-\[88px\]/, /resize-y/]],
    ["a select lists its options", h(Select, { value: "b", options: [{ value: "a", label: "A" }, { value: "b", label: "B", disabled: true }] }),
      [/<option value="a">A<\/option>/, /<option value="b" disabled="" selected="">B<\/option>/, /<svg aria-hidden="true"/]],
    ["an active chip is pressed", h(Chip, { active: true }, "x"), [/type="button" aria-pressed="true"/, /border-accent/, /h-8/]],
    ["an inactive chip is not", h(Chip, null, "x"), [/aria-pressed="false"/]],
    ["a switch has its role and state", h(Switch, { checked: true, label: "Translation" }), [/role="switch" aria-checked="true" aria-label="Translation"/, /h-6 w-11/]],
    ["a slider fills up to its value's share", h(Slider, { value: 65, min: 30, max: 100, valueText: "65 %" }),
      [/type="range"/, /var\(--accent\) 50%/, /step="1"/, /<span class="w-12[^"]*font-mono[^"]*">65 %<\/span>/]],
    ["a glass panel with large padding", h(Panel, { variant: "glass", padding: "lg" }), [/class="glass p-6 /]],
    ["a solid panel by default", h(Panel, null), [/rounded-panel border border-line/, /p-4/]],
    ["a key combination", h(Kbd, { text: "Alt+Super+S" }), [/^<kbd class="[^"]*font-mono[^"]*">Alt\+Super\+S<\/kbd>$/]],
    ["the brand mark's three bars", h(BrandMark, { size: 40 }), [/width="40" height="40" viewBox="0 0 28 28"/, /width="22"/, /width="16"[^>]*opacity="0.9"/, /width="10"[^>]*opacity="0.35"/]],
  ])("%s", (_n, el, patterns) => {
    const out = html(el);
    for (const p of patterns) expect(out).toMatch(p);
  });

  it("a switch reports the opposite of its state", () => {
    const got: boolean[] = [];
    for (const checked of [true, false]) {
      const el = Switch({ checked, onChange: (v) => got.push(v) }) as ReactElement<{ onClick: () => void }>;
      el.props.onClick();
    }
    expect(got).toEqual([false, true]);
  });
});
