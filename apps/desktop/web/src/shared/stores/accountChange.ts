// What the pages hold for an account (its presets, its history) belongs to
// that account alone: the stores follow each change of the signed-in one.
import { accountStore } from "./account";

/**
 * Calls `changed` with the e-mail of each account that signs in and with
 * null when the user signs out, from the first time the account is known;
 * `previous` is undefined on that first call. Returns the function that stops
 * following.
 */
export function onAccountChange(changed: (email: string | null, previous: string | null | undefined) => void): () => void {
  let shownFor: string | null | undefined;
  const sync = () => {
    const { me, loaded } = accountStore.get();
    if (!loaded) return;
    const email = me?.email ?? null;
    if (email === shownFor) return;
    const previous = shownFor;
    shownFor = email;
    changed(email, previous);
  };
  sync();
  return accountStore.subscribe(sync);
}
