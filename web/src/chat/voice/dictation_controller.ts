// The composer's dictation: one run at a time, bound to the composer's destination. It shows
// the back end's live transcript as a preview inside the field and, when the session ends,
// inserts the final text where the caret was (or at the end, when the draft changed meanwhile).
import { isNamedError } from "../../logging/named_error";
import { log } from "../../logging/log";
import { readInsertResult, type VoiceHost, type VoiceInsertResult } from "./voice_host";
import type { SessionEvent, VoiceSession } from "./voice_session";
import { voiceFailureText, voiceTexts } from "./voice_texts";

export type DictationPhase = "preparing" | "listening" | "countdown" | "finishing" | "ready" | "cancelling";

export interface DictationView {
  phase: DictationPhase;
  status: string;
  levels: number[];
  percent?: number;
  preview?: VoiceInsertResult;
}

export interface Insertion {
  destination: string;
  revision: number;
  startUtf16: number;
  endUtf16: number;
}

export interface Draft {
  text: string;
  revision: number;
}

// What the controller reads and writes of its composer.
export interface DictationComposer {
  destination(): string;
  draft(): Draft;
  // The text field's selection in UTF-16 code units, when known.
  selection(): { start: number; end: number } | undefined;
  isComposing(): boolean;
  isShown(): boolean;
  // Makes the text the draft (its revision rises by one) and reports the change; once no
  // dictation is shown the field takes focus with the caret here.
  commit(text: string, caretUtf16: number): void;
}

export type WithVoiceInput = <T>(task: () => Promise<T>, signal: AbortSignal) => Promise<T>;

export interface DictationDeps {
  host: VoiceHost;
  newSession(): VoiceSession;
  withVoiceInput: WithVoiceInput;
  // Whether this page's audio hung on a sound server that went away (then it cannot start again).
  audioStalled?(): boolean;
  // Whether a reply is being written or sent (the page is not loaded again meanwhile).
  replyRunning?(): boolean;
  // The page is about to be loaded again for a dictation asked for here.
  restartingFor?(destination: string): void;
}

export interface DictationSnapshot {
  view: DictationView | undefined;
  error: string | undefined;
  busy: boolean;
}

interface Run {
  abort: AbortController;
  destination: string;
  session: VoiceSession | undefined;
}

const maxLevels = 32;
const backendPhases = new Set(["preparing", "listening", "countdown", "finishing", "ready"]);

// Where a new message is written (not the edit of a sent one): a page loaded again writes there too.
export const isComposeDestination = (destination: string): boolean => destination.endsWith(":compose");

// The page shows neither cancellations nor stale answers.
function shownMessage(e: unknown): string | undefined {
  if (isNamedError(e, "cancelled") || isNamedError(e, "stale") || isNamedError(e, "AbortError")) return undefined;
  if (e instanceof Error) return voiceFailureText(e);
  return String(e);
}

export class DictationController {
  #snapshot: DictationSnapshot = { view: undefined, error: undefined, busy: false };
  #listeners = new Set<() => void>();
  #run: Run | undefined;

  constructor(
    private readonly composer: DictationComposer,
    private readonly deps: DictationDeps,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): DictationSnapshot => this.#snapshot;

  get view(): DictationView | undefined {
    return this.#snapshot.view;
  }

  get error(): string | undefined {
    return this.#snapshot.error;
  }

  get busy(): boolean {
    return this.#run !== undefined;
  }

  async start(): Promise<void> {
    if (this.composer.isComposing() || this.#run) return;
    const draft = this.composer.draft();
    const destination = this.composer.destination();
    if (this.deps.audioStalled?.()) {
      // The window loads the page again in a new web process, keeping the text for it; the new
      // page edits no sent message, so an edit's text would never come back to it.
      if (!isComposeDestination(destination)) {
        this.#update({ error: voiceTexts.restartWhileEditing });
        return;
      }
      if (this.deps.replyRunning?.()) {
        this.#update({ error: voiceTexts.restartWhileReplying });
        return;
      }
      this.deps.restartingFor?.(destination);
      this.#update({ error: voiceTexts.restarting });
      await this.deps.host
        .call("voice_restart_page", { destination, text: draft.text })
        .catch((e: unknown) => this.#update({ error: shownMessage(e) }));
      return;
    }
    const selection = this.composer.selection() ?? { start: draft.text.length, end: draft.text.length };
    const anchor: Insertion = { destination, revision: draft.revision, startUtf16: selection.start, endUtf16: selection.end };
    const base = draft.text;
    const run: Run = { abort: new AbortController(), destination, session: undefined };
    this.#run = run;
    const alive = () => this.#alive(run);
    this.#update({ error: undefined, view: { phase: "preparing", status: voiceTexts.preparing, levels: [] } });
    try {
      const session = this.deps.newSession();
      run.session = session;
      if (!alive()) {
        void session.cancel().catch((e: unknown) => log.warn("Voice cancellation failed", e));
        return;
      }
      const preview = { latest: "" };
      const result = await this.deps.withVoiceInput(
        () => session.run((event) => this.#onEvent(run, event, anchor, base, preview)),
        run.abort.signal,
      );
      if (!result || !alive()) return;
      if (result.text.trim()) await this.#commit(run, anchor, result.text);
      if (!alive()) return;
      // The words heard stay; the warning says why the rest is missing (the microphone went away).
      if (result.warning) this.#update({ error: `${result.warning} ${voiceTexts.incomplete}` });
      else if (result.incomplete) this.#update({ error: voiceTexts.incomplete });
      else if (!result.text.trim()) this.#update({ error: voiceTexts.noSpeech });
    } catch (e) {
      const message = alive() ? shownMessage(e) : undefined;
      if (message) this.#update({ error: message });
    } finally {
      if (this.#run === run) {
        this.#run = undefined;
        this.#update({ view: undefined });
      }
    }
  }

  finish(): void {
    const run = this.#run;
    if (!run?.session || run.abort.signal.aborted) return;
    this.#setView({ phase: "finishing", status: voiceTexts.finishing });
    run.session.finish().catch((e: unknown) => {
      const message = this.#run === run && this.composer.isShown() ? shownMessage(e) : undefined;
      if (message) this.#update({ error: message });
      this.cancel();
    });
  }

  // Ends the dictation; the bytes of a speech-model download it started stay for the next press.
  cancel(): void {
    this.#end(false);
  }

  // The person's Discard: the dictation ends and what its speech-model download wrote goes too.
  discard(): void {
    this.#end(true);
  }

  #end(removeDownload: boolean): void {
    const run = this.#run;
    if (!run) return;
    run.abort.abort();
    if (this.#snapshot.view) this.#setView({ phase: "cancelling", status: voiceTexts.cancelling, preview: undefined });
    run.session?.cancel(removeDownload).catch((e: unknown) => log.warn("Voice cancellation failed", e));
  }

  // A line for the person, shown where a failure would be (the page loaded again says what to do).
  tell(text: string): void {
    if (!this.#run) this.#update({ error: text });
  }

  // The composer now writes somewhere else: the dictation belongs to the old place.
  destinationChanged(): void {
    this.cancel();
    this.#update({ error: undefined });
  }

  // The document became hidden: a recording in progress is finished, anything earlier is dropped.
  pageHidden(): void {
    const run = this.#run;
    if (!run) return;
    if (run.session?.captureStarted) this.finish();
    else this.cancel();
  }

  dispose(): void {
    this.cancel();
  }

  #alive(run: Run): boolean {
    return (
      this.composer.isShown() &&
      this.#run === run &&
      !run.abort.signal.aborted &&
      this.composer.destination() === run.destination
    );
  }

  #onEvent(run: Run, event: SessionEvent, anchor: Insertion, base: string, preview: { latest: string }): void {
    if (!this.#alive(run)) return;
    const view = this.#snapshot.view;
    if (event.type === "progress") {
      this.#setView({ percent: event.percent, status: event.status });
      return;
    }
    if (view && view.phase !== "finishing" && backendPhases.has(event.phase)) {
      this.#setView({
        phase: event.phase as DictationPhase,
        status: event.phase === "finishing" || event.phase === "ready" ? voiceTexts.finishing : voiceTexts.listening,
        levels: [...view.levels.slice(-(maxLevels - 1)), event.level],
      });
    }
    const text = event.text + event.hypothesis;
    if (text === preview.latest) return;
    preview.latest = text;
    if (!text.trim()) {
      this.#setView({ preview: undefined });
      return;
    }
    this.deps.host
      .call("voice_insert", {
        anchor,
        destination: anchor.destination,
        revision: anchor.revision,
        text: base,
        voiceText: text,
        composing: false,
      })
      .then((answer) => {
        if (this.#alive(run) && preview.latest === text) this.#setView({ preview: readInsertResult(answer) });
      })
      .catch((e: unknown) => log.warn("Voice preview failed", e));
  }

  // Inserts the final text into the current draft.
  async #commit(run: Run, anchor: Insertion, text: string): Promise<void> {
    if (!this.#alive(run) || this.composer.isComposing()) return;
    const draft = this.composer.draft();
    const answer = readInsertResult(
      await this.deps.host.call("voice_insert", {
        anchor,
        destination: anchor.destination,
        revision: draft.revision,
        text: draft.text,
        voiceText: text,
        composing: this.composer.isComposing(),
      }),
    );
    const now = this.composer.draft();
    if (!this.#alive(run) || this.composer.isComposing() || now.revision !== draft.revision || now.text !== draft.text) {
      return;
    }
    this.composer.commit(answer.text, answer.caretUtf16);
  }

  #setView(change: Partial<DictationView>): void {
    const view = this.#snapshot.view;
    if (!view) return;
    this.#update({ view: { ...view, ...change } });
  }

  #update(change: Partial<Omit<DictationSnapshot, "busy">>): void {
    this.#snapshot = { ...this.#snapshot, ...change, busy: this.#run !== undefined };
    for (const listener of [...this.#listeners]) listener();
  }
}
