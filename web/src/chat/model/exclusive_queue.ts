// One model, one user at a time: tasks run strictly in the order they were queued. A caller
// whose signal aborts while waiting leaves the line without letting later tasks overtake.
import { newNamedError } from "../../logging/named_error";

function abortReason(signal: AbortSignal): Error {
  // abort() without a reason gives the platform's own AbortError, which names no reason.
  const own = typeof DOMException !== "undefined" && signal.reason instanceof DOMException && signal.reason.name === "AbortError";
  return signal.reason instanceof Error && !own ? signal.reason : newNamedError("AbortError", "Operation cancelled");
}

export class ExclusiveQueue {
  #tail: Promise<void> = Promise.resolve();

  run<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    const before = this.#tail;
    let release!: () => void;
    this.#tail = new Promise<void>((resolve) => {
      release = resolve;
    });
    const turn = new Promise<void>((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortReason(signal));
        return;
      }
      const onAbort = () => reject(abortReason(signal!));
      signal?.addEventListener("abort", onAbort, { once: true });
      void before.then(() => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      });
    });
    return turn.then(
      async () => {
        try {
          return await task();
        } finally {
          release();
        }
      },
      (e: unknown) => {
        // The caller hears at once; our place is handed on only when everyone before us is done.
        void before.then(release);
        throw e;
      },
    );
  }
}
