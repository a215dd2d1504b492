import type { ReactNode } from "react";
import { useI18n } from "../../shared/stores/locale";
import { Panel, Switch } from "../../shared/ui/kit";
import { paneAnchor, type PaneId } from "./rules";

export function Pane({ id, children }: { id: PaneId; children: ReactNode }) {
  const { t } = useI18n();
  const anchor = paneAnchor(id);
  return (
    <section id={anchor} aria-labelledby={`${anchor}-title`} className="flex scroll-mt-4 flex-col gap-2">
      <h2 id={`${anchor}-title`} className="text-xs font-bold tracking-wider text-mute uppercase">
        {t(`settings.sections.${id}`)}
      </h2>
      <Panel className="flex flex-col gap-4">{children}</Panel>
    </section>
  );
}

/** A label at the left, 180 wide, and its value. */
export function InfoRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-baseline gap-3 text-sm">
      <span className="w-[180px] flex-none text-mute">{label}</span>
      <span className="min-w-0 flex-1 break-words">{children}</span>
    </div>
  );
}

export function SwitchRow(props: { title: string; desc: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex flex-1 flex-col">
        <span className="text-sm font-semibold">{props.title}</span>
        <span className="text-xs text-mute">{props.desc}</span>
      </div>
      <Switch checked={props.checked} label={props.title} onChange={props.onChange} />
    </div>
  );
}
