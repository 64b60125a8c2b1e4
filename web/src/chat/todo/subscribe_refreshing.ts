// Keeps a view of back-end data fresh: fetched once at once, again on every "todo-changed"
// event, and only the newest answer is applied.
import { listen } from "../../shell/events";

// Subscribes to the change event; resolves to the function that ends the subscription.
export type ChangeSubscriber = (onChange: () => void) => Promise<() => void>;

export const listenTodoChanged: ChangeSubscriber = (onChange) => listen("todo-changed", () => onChange());

export interface Refreshing {
  // Fetches again; settles once the newest refresh (this one or a later one) has settled.
  refresh(): Promise<void>;
  dispose(): void;
}

export function subscribeRefreshing<T>(
  fetch: () => Promise<T>,
  onData: (data: T) => void,
  onError: (error: unknown) => void,
  subscribe: ChangeSubscriber = listenTodoChanged,
): Refreshing {
  let counter = 0;
  let disposed = false;
  let newest: Promise<void> = Promise.resolve();
  let unsubscribe: (() => void) | undefined;

  const settleNewest = async (run: Promise<void>) => {
    let current = run;
    for (;;) {
      await current;
      if (current === newest) return;
      current = newest;
    }
  };

  const refresh = (): Promise<void> => {
    const n = ++counter;
    const applies = () => n === counter && !disposed;
    const run = (async () => {
      let data: T;
      try {
        data = await fetch();
      } catch (e) {
        if (applies()) onError(e);
        return;
      }
      if (applies()) onData(data);
    })();
    newest = run;
    return settleNewest(run);
  };

  void refresh();
  subscribe(() => {
    if (!disposed) void refresh();
  }).then(
    (end) => {
      if (disposed) {
        end();
        return;
      }
      unsubscribe = end;
      // A change made before the subscription was in place would otherwise go unseen.
      void refresh();
    },
    (e: unknown) => {
      if (!disposed) onError(e);
    },
  );

  return {
    refresh,
    dispose() {
      if (disposed) return;
      disposed = true;
      unsubscribe?.();
      unsubscribe = undefined;
    },
  };
}
