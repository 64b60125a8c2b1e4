// The page's notes-indexing pause: a dictation pauses indexing while it runs; after it, and
// after the settings flow closes, indexing resumes once the page has been quiet for 30 s. While
// the settings flow is open (the user may be managing notes) indexing runs at once.
import { log } from "../../logging/log";
import { IndexingResumeTimer, pageTimers, type ResumeTimers } from "./indexing_resume_timer";

export interface IndexingPauseInputs {
  // A send, a reply or a title runs (dictation is counted here).
  isChatBusy(): boolean;
  // Puts the chat model back after the settings flow (notes indexing borrowed the model).
  restoreChatModel(): Promise<void>;
}

export class IndexingPause {
  #paused = false;
  #voiceOperations = 0;
  #settingsOpen = false;
  #settingsChange = 0;
  #listeners = new Set<() => void>();
  readonly timer: IndexingResumeTimer;

  constructor(
    private readonly inputs: IndexingPauseInputs,
    private readonly timers: ResumeTimers = pageTimers,
  ) {
    this.timer = new IndexingResumeTimer(() => this.#setPaused(false), () => this.isBusy(), timers);
  }

  get paused(): boolean {
    return this.#paused;
  }

  get voiceOperations(): number {
    return this.#voiceOperations;
  }

  // The page is busy for indexing: a send, a reply, a title or a dictation runs.
  isBusy(): boolean {
    return this.#voiceOperations > 0 || this.inputs.isChatBusy();
  }

  // Listeners hear every change of the pause or of the busy state.
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  // A send, a retry, a composer change or a change of the sending, generating or title state.
  reportActivity(): void {
    this.timer.activity();
  }

  // The page's busy state changed (the activity counts, and the schedule is evaluated again).
  busyChanged(): void {
    this.timer.activity();
    this.#notify();
  }

  voiceOperationStarted(): void {
    this.#voiceOperations += 1;
    this.timer.cancel();
    this.#setPaused(true, true);
  }

  voiceOperationEnded(): void {
    this.#voiceOperations = Math.max(0, this.#voiceOperations - 1);
    if (this.#voiceOperations === 0) this.timer.defer();
    this.#notify();
  }

  // The page's count of running voice operations, as its activity hub reports it.
  setVoiceOperations(running: number): void {
    while (this.#voiceOperations < running) this.voiceOperationStarted();
    while (this.#voiceOperations > Math.max(0, running)) this.voiceOperationEnded();
  }

  settingsFlowOpened(): void {
    this.#settingsOpen = true;
    this.#settingsChange += 1;
    if (this.#voiceOperations > 0) return;
    this.timer.cancel();
    this.#setPaused(false);
  }

  settingsFlowClosed(): void {
    this.#settingsOpen = false;
    const change = ++this.#settingsChange;
    this.timer.cancel();
    this.#setPaused(true);
    void (async () => {
      // Moving from one settings dialog to the next closes the flow for a moment only.
      await new Promise((settled) => this.timers.setTimeout(() => settled(undefined), 0));
      // Reopened, busy again or overtaken by a newer change: the model stays as it is.
      if (!this.#settingsOpen && !this.isBusy() && change === this.#settingsChange) {
        try {
          await this.inputs.restoreChatModel();
        } catch (e) {
          log.error("Failed to restore chat model after Notes", e);
        }
      }
      if (change === this.#settingsChange && !this.#settingsOpen && this.#voiceOperations === 0) this.timer.defer();
    })();
  }

  #setPaused(paused: boolean, always = false): void {
    if (this.#paused === paused && !always) return;
    this.#paused = paused;
    this.#notify();
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}
