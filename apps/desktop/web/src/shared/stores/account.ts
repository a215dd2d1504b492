import { invoke, listen } from "../bridge/ipc";
import type { Me } from "../bridge/types";
import { createStore, isObject } from "../store";

export interface AccountState {
  me: Me | null;
  loaded: boolean;
  offline: boolean;
}

export const accountStore = createStore<AccountState>({ me: null, loaded: false, offline: false });

export async function loadAccount(): Promise<AccountState> {
  const prev = accountStore.get().me;
  let next: AccountState;
  try {
    const answer = await invoke<unknown>("get_me");
    next =
      isObject(answer) && "offline" in answer
        ? { me: prev, loaded: true, offline: true }
        : { me: (answer as Me | null | undefined) ?? null, loaded: true, offline: false };
  } catch {
    next = { me: prev, loaded: true, offline: true };
  }
  accountStore.set(next);
  return next;
}

export function watchOffline(intervalMs = 20_000): () => void {
  const retry = () => {
    if (accountStore.get().offline) void loadAccount();
  };
  const timer = setInterval(retry, intervalMs);
  globalThis.addEventListener?.("online", retry);
  return () => {
    clearInterval(timer);
    globalThis.removeEventListener?.("online", retry);
  };
}

/** The code of the host's error event when a call found the session expired. */
export const SESSION_EXPIRED = "session_expired";

/** Whichever call found the session expired, the pages show the sign-in, as they do at start. */
export function watchSessionExpiry(): () => void {
  return listen("error", (p) => {
    if (isObject(p) && p.code === SESSION_EXPIRED) accountStore.set({ me: null, loaded: true, offline: false });
  });
}

export function setAccount(me: Me): void {
  accountStore.set({ me, loaded: true, offline: false });
}

export async function signOut(): Promise<void> {
  await invoke("auth_logout");
  accountStore.set({ me: null, loaded: true, offline: false });
}
