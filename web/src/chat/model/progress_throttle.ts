// Download progress reaches the screen at most every 120 ms; a final record at once.
import type { DownloadProgress } from "./model_manager";

const intervalMs = 120;
const minDelayMs = 20;

export function isFinalProgress(p: DownloadProgress): boolean {
  return p.percent < 0 || p.percent >= 100 || /ready/i.test(p.status);
}

export interface ProgressThrottle {
  push(progress: DownloadProgress): void;
  // Forgets the record waiting to be shown (a download that ended has nothing more to show).
  drop(): void;
  dispose(): void;
}

export function throttleProgress(
  show: (progress: DownloadProgress) => void,
  now: () => number = () => performance.now(),
  // Called as functions: a browser refuses setTimeout called on another object.
  timers: { set: (work: () => void, ms: number) => unknown; clear: (timer: unknown) => void } = {
    set: (work, ms) => setTimeout(work, ms),
    clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  },
): ProgressThrottle {
  let lastShown = Number.NEGATIVE_INFINITY;
  let pending: DownloadProgress | undefined;
  let timer: unknown;
  const cancelPending = () => {
    pending = undefined;
    if (timer !== undefined) timers.clear(timer);
    timer = undefined;
  };
  const showNow = (p: DownloadProgress) => {
    lastShown = now();
    show(p);
  };
  return {
    push(progress) {
      if (isFinalProgress(progress)) {
        cancelPending();
        showNow(progress);
        return;
      }
      const elapsed = now() - lastShown;
      if (elapsed >= intervalMs) {
        cancelPending();
        showNow(progress);
        return;
      }
      pending = progress;
      if (timer === undefined) {
        timer = timers.set(() => {
          timer = undefined;
          const next = pending;
          pending = undefined;
          if (next) showNow(next);
        }, Math.max(minDelayMs, intervalMs - elapsed));
      }
    },
    drop: cancelPending,
    dispose: cancelPending,
  };
}
