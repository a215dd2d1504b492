import { languageOptions } from "../../shared/format";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore, updateSettings } from "../../shared/stores/settings";
import { Field, Select } from "../../shared/ui/kit";
import { StepFrame, type StepFooter } from "./StepFrame";

// A refused save is rolled back by the settings store itself.
export function storeLanguage(which: "source" | "target", value: string): void {
  updateSettings((s) => ({ ...s, languages: { ...s.languages, [which]: value } })).catch(() => {});
}

export function Languages({ n, footer }: { n: number; footer: StepFooter }) {
  const { t } = useI18n();
  const langs = useStore(settingsStore, (s) => s.languages);
  return (
    <StepFrame n={n} title={t("onboarding.languages.title")} subtitle={t("onboarding.languages.hint")} footer={footer}>
      <Field label={t("onboarding.languages.native")} htmlFor="lang-target">
        <Select id="lang-target" options={languageOptions(false)} value={langs.target} onChange={(v) => storeLanguage("target", v)} />
      </Field>
      <Field label={t("onboarding.languages.source")} htmlFor="lang-source">
        <Select id="lang-source" options={languageOptions(true)} value={langs.source} onChange={(v) => storeLanguage("source", v)} />
      </Field>
    </StepFrame>
  );
}
