// A preset as the editor holds it, the templates new presets start from, and
// the rules of the form (dirty flag, goal limit).
import type { GlossaryEntry, Preset } from "../../shared/bridge/types";

export const STYLES = ["short", "detailed", "formal", "friendly"] as const;
export type Style = (typeof STYLES)[number];
export const GOAL_MAX = 500;

export interface PresetDraft {
  id: string;
  name: string;
  goal: string;
  role: string;
  about: string;
  style: Style;
  counterpartLang: string;
  glossary: GlossaryEntry[];
  instructions: string;
  updatedAt: string;
}

const FIELDS = ["id", "name", "goal", "role", "about", "style", "counterpartLang", "glossary", "instructions", "updatedAt"] as const;

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The editor's copy of a stored preset; fields the host left out read as empty. */
export function toDraft(p: Preset): PresetDraft {
  const style = STYLES.includes(p.style as Style) ? (p.style as Style) : "short";
  const glossary = Array.isArray(p.glossary)
    ? p.glossary.map((g: Partial<GlossaryEntry>) => ({ term: text(g?.term), translation: text(g?.translation) }))
    : [];
  return {
    id: p.id,
    name: text(p.name),
    goal: text(p.goal),
    role: text(p.role),
    about: text(p.about),
    style,
    counterpartLang: text(p.counterpartLang),
    glossary,
    instructions: text(p.instructions),
    updatedAt: text(p.updatedAt),
  };
}

/** A draft from a template is always unsaved; a saved preset's draft only when a field differs. */
export function isDirty(draft: PresetDraft | null, stored: Preset | undefined): boolean {
  if (!draft) return false;
  if (draft.id === "" || !stored) return true;
  const saved = toDraft(stored);
  return FIELDS.some((k) => JSON.stringify(draft[k]) !== JSON.stringify(saved[k]));
}

/**
 * `next` (a newer stored version) with the fields the user changed since
 * `from` kept as they are in `draft`: edits made while a save was under way
 * survive its answer.
 */
export function keepEdits(draft: PresetDraft, from: PresetDraft, next: PresetDraft): PresetDraft {
  const out = { ...next };
  for (const k of FIELDS)
    if (k !== "id" && JSON.stringify(draft[k]) !== JSON.stringify(from[k])) Object.assign(out, { [k]: draft[k] });
  return out;
}

export function cutGoal(goal: string): string {
  return goal.slice(0, GOAL_MAX);
}

export const TEMPLATE_IDS = ["investor", "sales", "interview", "bank", "supplier", "blank"] as const;
export type TemplateId = (typeof TEMPLATE_IDS)[number];

// The templates' texts are the program's own and stay English whatever the
// interface language.
const TEMPLATES: Record<TemplateId, Partial<PresetDraft>> = {
  investor: {
    goal: "Raise a seed round. Answer investor questions with our numbers, keep it confident and specific.",
    role: "Founder / CEO",
    style: "short",
    glossary: [
      { term: "burn", translation: "monthly net cash outflow" },
      { term: "runway", translation: "months until cash runs out" },
    ],
  },
  sales: { goal: "Show the product, qualify the prospect, agree on a pilot.", role: "Account executive", style: "friendly" },
  interview: {
    goal: "Interview a candidate for an engineering role. Ask follow-ups and probe experience.",
    role: "Hiring manager",
    style: "formal",
  },
  bank: {
    goal: "Resolve an account matter with a bank or government office. Be precise and polite.",
    role: "Customer",
    style: "formal",
  },
  supplier: { goal: "Negotiate price and delivery terms with a supplier.", role: "Procurement lead", style: "short" },
  blank: {},
};

/** A new, unsaved preset from a template; `name` is the template's name in the interface language. */
export function fromTemplate(id: TemplateId, name: string, now: string): PresetDraft {
  const { glossary, ...fields } = TEMPLATES[id];
  return {
    id: "",
    name,
    goal: "",
    role: "",
    about: "",
    style: "short",
    counterpartLang: "",
    instructions: "",
    updatedAt: now,
    ...fields,
    glossary: (glossary ?? []).map((g) => ({ ...g })),
  };
}
