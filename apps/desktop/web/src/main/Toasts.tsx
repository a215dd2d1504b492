import { useStore } from "../shared/store";
import { dismissToast, toastsStore } from "../shared/stores/toasts";

export function Toasts() {
  const toasts = useStore(toastsStore);
  if (toasts.length === 0) return null;
  return (
    <div role="status" aria-live="polite" className="fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2">
      {toasts.map((x) => (
        <button
          key={x.id}
          type="button"
          data-kind={x.kind}
          className={`glass-float px-4 py-2 text-left text-sm break-words ${x.kind === "error" ? "text-error" : "text-ink"}`}
          onClick={() => dismissToast(x.id)}
        >
          {x.text}
        </button>
      ))}
    </div>
  );
}
