import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import type { GlossaryEntry } from "../../shared/bridge/types";
import { languageOptions } from "../../shared/format";
import { useStore } from "../../shared/store";
import { CONTEXT_FILE_TYPES, MAX_CONTEXT_FILES } from "../../shared/stores/contextFiles";
import { useI18n } from "../../shared/stores/locale";
import { guardLeave } from "../../shared/stores/navigation";
import { presets, presetsStore } from "../../shared/stores/presets";
import { showToast } from "../../shared/stores/toasts";
import { Button, Chip, Field, Select, TextArea, TextInput } from "../../shared/ui/kit";
import { toastError } from "../../shared/stores/toasts";
import { FilesPanel } from "./FilesPanel";
import { cutGoal, fromTemplate, isDirty, keepEdits, STYLES, TEMPLATE_IDS, toDraft, type PresetDraft, type TemplateId } from "./presetDraft";

// A new navigation parameter starts the editor afresh.
export function ContextScreen({ param }: { param: string | null }) {
  return <ContextEditor key={param ?? ""} param={param} />;
}

function ContextEditor({ param }: { param: string | null }) {
  const { t } = useI18n();
  const list = useStore(presetsStore, (s) => s.list);
  const loadError = useStore(presetsStore, (s) => s.error);
  const [selectedId, setSelectedId] = useState<string | null>(() =>
    param !== null && param !== "new" ? param : (presetsStore.get().list[0]?.id ?? null),
  );
  const [picker, setPicker] = useState(param === "new");
  const [saving, setSaving] = useState(false);
  const stored = list.find((p) => p.id === selectedId);
  const [draft, setDraft] = useState<PresetDraft | null>(() => (stored && !picker ? toDraft(stored) : null));
  // The stored version the draft's untouched fields come from: a newer one
  // replaces those fields and keeps what the user changed since.
  const base = useRef<PresetDraft | null>(draft);
  const follow = (from: PresetDraft | null, next: PresetDraft) => {
    base.current = next;
    setDraft((d) => (d && from && d.id === from.id ? keepEdits(d, from, next) : next));
  };

  // The draft follows the stored preset; a template's draft has none to follow.
  useEffect(() => {
    if (picker) return;
    if (stored) {
      follow(base.current, toDraft(stored));
      return;
    }
    base.current = null;
    setDraft((d) => (d && d.id === "" && selectedId === null ? d : null));
  }, [stored, picker]); // eslint-disable-line react-hooks/exhaustive-deps

  // Edits not saved yet go only when the user says so.
  const mayDrop = () =>
    !draft || !isDirty(draft, stored) || window.confirm(t("context.discardConfirm", { name: draft.name.trim() || t("context.newPreset") }));
  const latestMayDrop = useRef(mayDrop);
  latestMayDrop.current = mayDrop;
  useEffect(() => guardLeave((next) => (next.screen === "context" && next.param === param) || latestMayDrop.current()), [param]);

  const choosePreset = (id: string) => {
    if (!mayDrop()) return;
    setPicker(false);
    setSelectedId(id);
    const p = presetsStore.get().list.find((x) => x.id === id);
    base.current = p ? toDraft(p) : null;
    setDraft(base.current);
  };
  const newPreset = () => {
    if (!mayDrop()) return;
    // what was dropped is not asked about again
    base.current = stored ? toDraft(stored) : null;
    setDraft(base.current);
    setPicker(true);
  };
  const chooseTemplate = (id: TemplateId) => {
    const name = id === "blank" ? t("context.newPreset") : t(`context.templates.${id}`);
    setSelectedId(null);
    base.current = null;
    setDraft(fromTemplate(id, name, new Date().toISOString()));
    setPicker(false);
  };

  const save = async () => {
    if (saving || !draft) return;
    setSaving(true);
    const sent = draft;
    try {
      const saved = await presets.save({ ...sent, updatedAt: new Date().toISOString() });
      setSelectedId(saved.id);
      follow(sent, toDraft(saved));
      showToast(t("context.saved"));
    } catch (err) {
      toastError(err);
    } finally {
      setSaving(false);
    }
  };
  const remove = async (id: string) => {
    if (!window.confirm(t("context.deleteConfirm"))) return;
    try {
      await presets.delete(id);
    } catch {
      return; // a failed delete changes nothing
    }
    setSelectedId(null);
    base.current = null;
    setDraft(null);
    showToast(t("context.deleted"));
  };

  return (
    <section data-screen-view="context" className="flex min-h-[480px] flex-1 gap-6">
      <aside className="flex w-[220px] flex-none flex-col gap-1">
        <h2 className="px-3 pb-1 text-[13px] font-semibold text-mute">{t("context.presets")}</h2>
        {list.map((p) => (
          <button
            key={p.id}
            type="button"
            data-preset={p.id}
            aria-current={(!picker && p.id === selectedId) || undefined}
            className={`truncate rounded-btn px-3 py-2 text-left text-sm ${!picker && p.id === selectedId ? "bg-ink/10" : "hover:bg-ink/5"}`}
            onClick={() => choosePreset(p.id)}
          >
            {p.name}
          </button>
        ))}
        <Button size="sm" variant="ghost" className="mt-2" onClick={newPreset}>
          + {t("context.newPreset")}
        </Button>
      </aside>
      <div className="min-w-0 flex-1">
        {picker || !draft ? (
          <TemplatePicker
            lead={picker ? t("context.fromTemplate") : t("context.empty")}
            loadError={picker ? null : loadError}
            onChoose={chooseTemplate}
          />
        ) : (
          <PresetForm
            draft={draft}
            dirty={isDirty(draft, stored)}
            saving={saving}
            onChange={setDraft}
            onSave={() => void save()}
            onDelete={() => void remove(draft.id)}
          />
        )}
      </div>
    </section>
  );
}

// Without presets because they could not be loaded, the lead says so
// instead of calling the list empty.
function TemplatePicker({ lead, loadError, onChoose }: { lead: string; loadError: string | null; onChoose: (id: TemplateId) => void }) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-3">
      <h1 className="text-2xl font-extrabold">{t("context.title")}</h1>
      {loadError === null ? (
        <p className="text-sm text-mute">{lead}</p>
      ) : (
        <div role="alert" className="flex flex-wrap items-center gap-3 text-sm">
          <p className="text-error">{t("context.loadFailed", { message: loadError })}</p>
          <Button size="sm" variant="ghost" onClick={() => void presets.load().catch(() => {})}>
            {t("common.retry")}
          </Button>
        </div>
      )}
      <div className="grid grid-cols-3 gap-3">
        {TEMPLATE_IDS.map((id) => (
          <button
            key={id}
            type="button"
            data-template={id}
            className="rounded-panel border border-line bg-ink/5 p-4 text-left text-sm font-semibold hover:border-accent"
            onClick={() => onChoose(id)}
          >
            {t(`context.templates.${id}`)}
          </button>
        ))}
      </div>
    </div>
  );
}

interface FormProps {
  draft: PresetDraft;
  dirty: boolean;
  saving: boolean;
  onChange: (d: PresetDraft) => void;
  onSave: () => void;
  onDelete: () => void;
}

function PresetForm({ draft, dirty, saving, onChange, onSave, onDelete }: FormProps) {
  const { t } = useI18n();
  const ids = useId();
  const set = <K extends keyof PresetDraft>(k: K, v: PresetDraft[K]) => onChange({ ...draft, [k]: v });
  const setTerm = (i: number, entry: GlossaryEntry) => set("glossary", draft.glossary.map((g, j) => (j === i ? entry : g)));
  const saved = draft.id !== "";
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSave();
  };
  return (
    <form onSubmit={submit} className="flex max-w-[672px] flex-col gap-4" aria-label={t("context.title")}>
      <header className="flex flex-wrap items-center gap-3">
        <h1 className="truncate text-xl font-extrabold">{draft.name || t("context.newPreset")}</h1>
        {dirty && (
          <span data-unsaved className="rounded-chip border border-warn/60 bg-warn/10 px-2 py-0.5 text-xs font-semibold text-warn">
            {t("context.unsaved")}
          </span>
        )}
        <span className="ml-auto flex gap-2">
          {saved && (
            <Button size="sm" variant="danger" onClick={onDelete}>
              {t("common.delete")}
            </Button>
          )}
          <Button size="sm" type="submit" disabled={saving || draft.name.trim() === "" || !dirty}>
            {saving ? t("common.saving") : t("common.save")}
          </Button>
        </span>
      </header>
      <Field label={t("context.name")} htmlFor={`${ids}name`}>
        <TextInput id={`${ids}name`} value={draft.name} onChange={(e) => set("name", e.target.value)} />
      </Field>
      <Field label={t("context.goal")} htmlFor={`${ids}goal`} hint={t("context.goalHint", { n: draft.goal.length })}>
        <TextArea id={`${ids}goal`} maxLength={500} value={draft.goal} onChange={(e) => set("goal", cutGoal(e.target.value))} />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field label={t("context.role")} htmlFor={`${ids}role`}>
          <TextInput id={`${ids}role`} value={draft.role} onChange={(e) => set("role", e.target.value)} />
        </Field>
        <Field label={t("context.counterpartLang")} htmlFor={`${ids}lang`}>
          <Select id={`${ids}lang`} options={languageOptions(true)} value={draft.counterpartLang} onChange={(v) => set("counterpartLang", v)} />
        </Field>
      </div>
      <Field label={t("context.about")} htmlFor={`${ids}about`}>
        <TextArea id={`${ids}about`} value={draft.about} onChange={(e) => set("about", e.target.value)} />
      </Field>
      <Field label={t("context.style")}>
        <div className="flex flex-wrap gap-2">
          {STYLES.map((s) => (
            <Chip key={s} active={draft.style === s} onClick={() => set("style", s)}>
              {t(`context.styles.${s}`)}
            </Chip>
          ))}
        </div>
      </Field>
      <Field label={t("context.files")} hint={saved ? t("context.filesHint", { n: MAX_CONTEXT_FILES, types: CONTEXT_FILE_TYPES.join(", ") }) : undefined}>
        {saved ? (
          <FilesPanel presetId={draft.id} />
        ) : (
          <p className="rounded-panel border border-dashed border-line p-4 text-sm text-dim">{t("context.filesSaveFirst")}</p>
        )}
      </Field>
      <Field label={t("context.glossary")}>
        <table className="w-full text-sm">
          <thead>
            <tr className="text-left text-xs text-dim">
              <th className="pb-1 font-semibold">{t("context.term")}</th>
              <th className="pb-1 font-semibold">{t("context.translation")}</th>
              <th className="w-8" />
            </tr>
          </thead>
          <tbody>
            {draft.glossary.map((g, i) => (
              <tr key={i}>
                <td className="pr-2 pb-1">
                  <TextInput className="h-8 text-sm" aria-label={t("context.term")} value={g.term} onChange={(e) => setTerm(i, { ...g, term: e.target.value })} />
                </td>
                <td className="pr-2 pb-1">
                  <TextInput
                    className="h-8 text-sm"
                    aria-label={t("context.translation")}
                    value={g.translation}
                    onChange={(e) => setTerm(i, { ...g, translation: e.target.value })}
                  />
                </td>
                <td className="pb-1">
                  <button
                    type="button"
                    aria-label={t("context.removeTerm")}
                    className="h-8 w-8 rounded-btn text-mute hover:bg-ink/10 hover:text-ink"
                    onClick={() => set("glossary", draft.glossary.filter((_, j) => j !== i))}
                  >
                    ×
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <Button size="sm" variant="ghost" className="w-full" onClick={() => set("glossary", [...draft.glossary, { term: "", translation: "" }])}>
          + {t("context.addTerm")}
        </Button>
      </Field>
      <details>
        <summary className="cursor-pointer text-[13px] font-semibold text-mute">{t("context.advanced")}</summary>
        <div className="mt-2">
          <Field label={t("context.instructions")} htmlFor={`${ids}instr`}>
            <TextArea
              id={`${ids}instr`}
              placeholder={t("context.instructionsPlaceholder")}
              value={draft.instructions}
              onChange={(e) => set("instructions", e.target.value)}
            />
          </Field>
        </div>
      </details>
    </form>
  );
}
