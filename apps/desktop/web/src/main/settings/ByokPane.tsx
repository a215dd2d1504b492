import { useCallback, useEffect, useState, type FormEvent } from "react";
import { api } from "../../shared/bridge/api";
import type { ByokKey, ByokProvider } from "../../shared/bridge/types";
import { useI18n } from "../../shared/stores/locale";
import { Button, Panel, TextInput } from "../../shared/ui/kit";
import { deleteKey, saveKey } from "./byokKeys";
import { Pane } from "./Pane";
import { keyStatus, PROVIDERS, providerName } from "./rules";

type Keys = Partial<Record<ByokProvider, ByokKey>>;

const indexed = (list: ByokKey[]): Keys => Object.fromEntries(list.map((k) => [k.provider, k]));

function KeyEditor(props: { provider: ByokProvider; text: string; busy: boolean; onText: (v: string) => void; onSave: () => void; onCancel: () => void }) {
  const { t } = useI18n();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSave();
  };
  return (
    <form className="flex items-center gap-2" onSubmit={submit}>
      <TextInput
        type="password"
        autoComplete="off"
        spellCheck={false}
        autoFocus
        className="font-mono"
        placeholder={t("settings.byok.placeholder")}
        aria-label={`${props.provider} ${t("settings.byok.placeholder")}`}
        value={props.text}
        onChange={(e) => props.onText(e.target.value)}
      />
      <Button type="submit" size="sm" disabled={props.busy}>
        {t("settings.byok.save")}
      </Button>
      <Button size="sm" variant="ghost" onClick={props.onCancel}>
        {t("settings.byok.cancel")}
      </Button>
    </form>
  );
}

export function ByokPane() {
  const { t } = useI18n();
  const [keys, setKeys] = useState<Keys>({});
  const [editing, setEditing] = useState<ByokProvider | null>(null);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(() => api.byokList().then((l) => setKeys(indexed(l)), () => {}), []);
  useEffect(() => void refresh(), [refresh]);

  const edit = (p: ByokProvider | null) => {
    setEditing(p);
    setText("");
  };
  const busyWhile = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const save = (p: ByokProvider) =>
    void busyWhile(async () => {
      if (await saveKey(p, text, refresh)) edit(null);
    });
  const remove = (p: ByokProvider) => void busyWhile(() => deleteKey(p, refresh));

  return (
    <Pane id="byok">
      <div className="flex flex-col gap-1 text-sm text-mute">
        <p>{t("settings.byok.lead")}</p>
        <p>{t("settings.byok.proxyExplainer")}</p>
        <p>{t("settings.byok.keychain")}</p>
      </div>
      {PROVIDERS.map((p) => {
        const key = keys[p];
        return (
          <Panel key={p} padding="sm" data-provider={p} className="flex flex-col gap-2">
            <div className="flex items-center gap-3">
              <div className="flex flex-1 flex-col">
                <span className="text-sm font-semibold">{providerName(p)}</span>
                <span data-testid="key-status" className="text-xs text-mute">
                  {keyStatus(key)
                    .map((part) => t(part.key, part.vars))
                    .join(" · ")}
                </span>
              </div>
              {editing !== p && (
                <>
                  <Button size="sm" variant={key ? "ghost" : "primary"} disabled={busy} onClick={() => edit(p)}>
                    {t(key ? "settings.byok.replace" : "settings.byok.add")}
                  </Button>
                  {key && (
                    <Button size="sm" variant="ghost" disabled={busy} onClick={() => remove(p)}>
                      {t("common.delete")}
                    </Button>
                  )}
                </>
              )}
            </div>
            {editing === p && (
              <KeyEditor provider={p} text={text} busy={busy} onText={setText} onSave={() => save(p)} onCancel={() => edit(null)} />
            )}
          </Panel>
        );
      })}
    </Pane>
  );
}
