import { useCallback, useEffect, useState } from "react";
import { api } from "../../shared/bridge/api";
import type { AudioDevices, DeviceInfo } from "../../shared/bridge/types";
import type { Option } from "../../shared/format";
import { useStore } from "../../shared/store";
import { localPrefs, setLocalPrefs } from "../../shared/stores/localPrefs";
import { useI18n } from "../../shared/stores/locale";
import { Button, Field, Select } from "../../shared/ui/kit";
import { Pane } from "./Pane";

const deviceOptions = (defaultLabel: string, devices: DeviceInfo[] | undefined): Option[] => [
  { value: "", label: defaultLabel },
  ...(devices ?? []).map((d) => ({ value: d.id, label: d.name })),
];

// The microphone also goes to the host (through the preferences); the output
// device is kept on this device only.
const DEVICE_FIELDS = [
  { name: "input", pref: "inputDevice", list: "inputs" },
  { name: "output", pref: "outputDevice", list: "outputs" },
] as const;

export function AudioPane() {
  const { t } = useI18n();
  const prefs = useStore(localPrefs);
  const [devices, setDevices] = useState<AudioDevices | null>(null);
  // a failed request leaves the last list shown
  const refresh = useCallback(() => void api.listAudioDevices().then((d) => d && setDevices(d), () => {}), []);
  useEffect(refresh, [refresh]);
  return (
    <Pane id="audio">
      {DEVICE_FIELDS.map(({ name, pref, list }) => (
        <Field key={name} label={t(`settings.audio.${name}`)} htmlFor={`settings-${name}`}>
          <Select
            id={`settings-${name}`}
            options={deviceOptions(t("settings.audio.default"), devices?.[list])}
            value={prefs[pref]}
            onChange={(v) => setLocalPrefs({ [pref]: v })}
          />
        </Field>
      ))}
      <div className="flex gap-2">
        <Button size="sm" variant="ghost" onClick={refresh}>
          {t("settings.audio.refresh")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void api.audioTestStart().catch(() => {})}>
          {t("settings.audio.test")}
        </Button>
      </div>
    </Pane>
  );
}
