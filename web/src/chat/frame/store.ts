// A small observable value outside React: the page's state lives in these, components only read
// them through `useStore`.
import { useCallback, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(next: T | ((previous: T) => T)): void;
  // Merges the given members into an object value.
  patch(members: Partial<T>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  const set = (next: T | ((previous: T) => T)) => {
    const resolved = typeof next === "function" ? (next as (previous: T) => T)(value) : next;
    if (Object.is(resolved, value)) return;
    value = resolved;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => value,
    set,
    patch: (members) => {
      const changed = Object.entries(members).some(([k, v]) => !Object.is((value as Record<string, unknown>)[k], v));
      if (changed) set({ ...value, ...members });
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Reads a store in a component. The selector must answer a stored value or a primitive (a fresh
// object on every call would render forever).
export function useStore<T, S = T>(store: Store<T>, select: (value: T) => S = (v) => v as unknown as S): S {
  const read = useCallback(() => select(store.get()), [store, select]);
  return useSyncExternalStore(store.subscribe, read, read);
}
