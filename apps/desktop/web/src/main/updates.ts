// Update banner state, in memory only: a dismissal lasts until the
// application restarts.
import type { UpdateInfo } from "../shared/bridge/types";
import { createStore } from "../shared/store";

export const FIRST_CHECK_MS = 15_000;
export const CHECK_EVERY_MS = 21_600_000;

export interface UpdateBanner {
  available: string | null;
  dismissed: string | null;
  installing: boolean;
}

export const updateBannerStore = createStore<UpdateBanner>({ available: null, dismissed: null, installing: false });

export function checked(s: UpdateBanner, result: UpdateInfo | undefined): UpdateBanner {
  return { ...s, available: result?.available === true ? (result.version ?? "") : null };
}

export function bannerShown(s: UpdateBanner, sessionActive: boolean): boolean {
  return s.available !== null && s.available !== s.dismissed && !sessionActive;
}

/** Checks 15 s from now and every 6 hours from now; a failed check changes nothing. */
export function scheduleUpdateChecks(check: () => Promise<UpdateInfo | undefined>): () => void {
  const run = () =>
    check().then(
      (r) => updateBannerStore.set((s) => checked(s, r)),
      () => {},
    );
  const first = setTimeout(run, FIRST_CHECK_MS);
  const every = setInterval(run, CHECK_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
