// Resumes notes indexing once the page has been quiet for 30 s: every activity while it waits
// starts the quiet period again, and a page still busy when it ends waits another period.

export interface ResumeTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageTimers: ResumeTimers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const quietPeriodMs = 30000;

export class IndexingResumeTimer {
  #waiting = false;
  #revision = 0;
  #timer: unknown;

  constructor(
    private readonly resume: () => void,
    private readonly isChatBusy: () => boolean,
    private readonly timers: ResumeTimers = pageTimers,
  ) {}

  get waiting(): boolean {
    return this.#waiting;
  }

  defer(): void {
    this.#waiting = true;
    this.#schedule();
  }

  activity(): void {
    if (this.#waiting) this.#schedule();
  }

  resumeNow(): void {
    this.cancel();
    this.resume();
  }

  cancel(): void {
    this.#revision += 1;
    this.#waiting = false;
    this.#clear();
  }

  #clear(): void {
    if (this.#timer !== undefined) this.timers.clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #schedule(): void {
    this.#clear();
    this.#revision += 1;
    const revision = this.#revision;
    this.#timer = this.timers.setTimeout(() => {
      if (!this.#waiting || revision !== this.#revision) return;
      this.#timer = undefined;
      if (this.isChatBusy()) {
        this.#schedule();
        return;
      }
      this.#waiting = false;
      this.resume();
    }, quietPeriodMs);
  }
}
