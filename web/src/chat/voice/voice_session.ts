// One dictation's session with the back end: creates it, prepares the microphone, runs it, and
// makes sure every way out sends `voice_stop` so that no session stays open in the program.
// The back end's "capture" events decide when the microphone records.
import { isNamedError, newNamedError } from "../../logging/named_error";
import type { CaptureCallbacks } from "./microphone_capture";
import { readRunResult, readVoiceEvent, type VoiceEvent, type VoiceHost, type VoiceRunResult } from "./voice_host";
import { voiceTexts } from "./voice_texts";

export interface SessionCapture {
  readonly sampleRate: number;
  prepare(signal: AbortSignal): Promise<void>;
  start(): Promise<void>;
  finish(): Promise<void>;
  close(): void;
}

export type CreateCapture = (callbacks: CaptureCallbacks) => SessionCapture;

export type SessionEvent = Exclude<VoiceEvent, { type: "capture" }>;

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

export class VoiceSession {
  readonly #host: VoiceHost;
  readonly #createCapture: CreateCapture;
  readonly #abort = new AbortController();
  #id: string | undefined;
  #capture: SessionCapture | undefined;
  #captureStart: Promise<void> | undefined;
  #captureFailure: Error | undefined;
  #captureFailedCalled = false;
  #discarded = false;
  #runCalled = false;
  #finishCalled = false;

  constructor(host: VoiceHost, createCapture: CreateCapture) {
    this.#host = host;
    this.#createCapture = createCapture;
  }

  // Whether the microphone has begun recording for the back end.
  get captureStarted(): boolean {
    return this.#captureStart !== undefined;
  }

  // Answers the run's result, or undefined once the session was cancelled.
  async run(onEvent: (event: SessionEvent) => void): Promise<VoiceRunResult | undefined> {
    if (this.#runCalled) throw new Error(voiceTexts.sessionStarted);
    this.#runCalled = true;
    if (this.#discarded) return undefined;
    let unlisten: (() => void) | undefined;
    try {
      unlisten = await this.#host.listen((payload) => this.#onEvent(payload, onEvent));
      const id = await this.#host.call("voice_create", {});
      if (typeof id !== "string") throw newNamedError("voice", "The voice session could not be created");
      this.#id = id;
      if (this.#discarded) return undefined;
      const capture = this.#createCapture({
        send: (sequence, pcm) => this.#sendAudio(id, sequence, pcm),
        failed: (e) => this.#captureFailed(e),
      });
      this.#capture = capture;
      await capture.prepare(this.#abort.signal);
      if (this.#discarded) return undefined;
      const result = await this.#host.call("voice_run", { id, sampleRate: capture.sampleRate });
      if (this.#discarded) return undefined;
      return readRunResult(result);
    } catch (e) {
      if (this.#discarded) return undefined;
      // The run's own refusal says what went wrong (the download, the runtime, memory, or the
      // capture failure the page reported); a recorded capture failure explains only a run that
      // ended as cancelled because of it. The window also ends the page's capture as soon as a
      // run ends, often before the run's answer arrives here, and that is no fault of the microphone.
      throw this.#captureFailure && isNamedError(e, "cancelled") ? this.#captureFailure : e;
    } finally {
      this.#capture?.close();
      if (this.#id !== undefined) await this.#host.call("voice_stop", { id: this.#id, discard: true }).catch(() => undefined);
      unlisten?.();
    }
  }

  async finish(): Promise<void> {
    if (this.#finishCalled) return;
    this.#finishCalled = true;
    const id = this.#id;
    if (id === undefined || this.#discarded) return;
    try {
      await this.#captureStart;
      await this.#capture?.finish();
      if (!this.#discarded) await this.#host.call("voice_stop", { id, discard: false });
    } catch (e) {
      this.#captureFailed(asError(e));
    }
  }

  // With `removeDownload` (the person's Discard) the program also removes what the speech model's
  // download wrote; any other end keeps it for the next press.
  async cancel(removeDownload = false): Promise<void> {
    this.#discarded = true;
    this.#abort.abort();
    this.#capture?.close();
    if (this.#id === undefined) return;
    await this.#host.call("voice_stop", removeDownload ? { id: this.#id, discard: true, removeDownload } : { id: this.#id, discard: true });
  }

  #onEvent(payload: unknown, onEvent: (event: SessionEvent) => void): void {
    if (this.#discarded) return;
    const event = readVoiceEvent(payload);
    if (!event || this.#id === undefined || event.id !== this.#id) return;
    if (event.type !== "capture") {
      onEvent(event);
      return;
    }
    if (!event.running) {
      this.#capture?.close();
    } else if (!this.#captureStart && this.#capture) {
      this.#captureStart = this.#capture.start().catch((e: unknown) => this.#captureFailed(asError(e)));
    }
  }

  async #sendAudio(id: string, sequence: number, pcm: Uint8Array): Promise<boolean> {
    return (await this.#host.feed(id, sequence, pcm)) === true;
  }

  #captureFailed(error: Error): void {
    if (this.#captureFailedCalled || this.#discarded) return;
    this.#captureFailedCalled = true;
    this.#captureFailure = error;
    this.#capture?.close();
    const id = this.#id;
    if (id === undefined) return;
    this.#host.call("voice_capture_failed", { id, message: error.message }).catch(() =>
      this.#host.call("voice_stop", { id, discard: true }).catch(() => undefined),
    );
  }
}
