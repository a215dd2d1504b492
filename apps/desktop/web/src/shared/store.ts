import { useCallback, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(next: T | ((current: T) => T)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === "function" ? (next as (c: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Storage may be missing or refuse writes (private mode, quota): values then
// live in memory only.
export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* ignored */
  }
}

export function removeStorage(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function readJson(key: string): unknown {
  const raw = readStorage(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function persistedStore<T extends object>(key: string, defaults: T): Store<T> {
  const stored = readJson(key);
  const store = createStore<T>(isObject(stored) ? { ...defaults, ...stored } : defaults);
  store.subscribe(() => writeStorage(key, JSON.stringify(store.get())));
  return store;
}

const identity = <T,>(v: T) => v;

// The selector must return a part of the value (or a primitive), never a new
// object: results are compared by identity.
export function useStore<T, S = T>(store: Store<T>, selector?: (value: T) => S): S {
  const select = selector ?? (identity as (value: T) => S);
  const getSnapshot = useCallback(() => select(store.get()), [store, select]);
  return useSyncExternalStore(store.subscribe, getSnapshot, getSnapshot);
}
