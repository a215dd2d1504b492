import { languageOptions } from "../../shared/format";
import { LOCALES, type Locale } from "../../shared/i18n";
import { useStore } from "../../shared/store";
import { useI18n } from "../../shared/stores/locale";
import { settingsStore } from "../../shared/stores/settings";
import { Field, Select } from "../../shared/ui/kit";
import { Pane } from "./Pane";
import { saveSettings } from "./saveSetting";

const storeLanguage = (which: "source" | "target", value: string) =>
  saveSettings((s) => ({ ...s, languages: { ...s.languages, [which]: value } }));

export function LanguagesPane() {
  const { t, locale, setLocale } = useI18n();
  const langs = useStore(settingsStore, (s) => s.languages);
  return (
    <Pane id="languages">
      <Field label={t("settings.languages.ui")} hint={t("settings.languages.uiLocal")} htmlFor="settings-ui-lang">
        <Select
          id="settings-ui-lang"
          options={LOCALES.map((l) => ({ value: l, label: t(`langs.${l}`) }))}
          value={locale}
          onChange={(v) => setLocale(v as Locale)}
        />
      </Field>
      <Field label={t("settings.languages.native")} htmlFor="settings-native">
        <Select id="settings-native" options={languageOptions(false)} value={langs.target} onChange={(v) => storeLanguage("target", v)} />
      </Field>
      <Field label={t("settings.languages.source")} htmlFor="settings-source">
        <Select id="settings-source" options={languageOptions(true)} value={langs.source} onChange={(v) => storeLanguage("source", v)} />
      </Field>
    </Pane>
  );
}
