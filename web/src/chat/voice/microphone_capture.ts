// The microphone of one dictation: asks for it, runs it through the capture worklet at 48 kHz
// and hands each PCM chunk to `send` as it comes, in sequence order, without waiting for the
// answers to earlier chunks (the worklet bounds how many are unanswered). A capture is prepared
// once (tracks disabled, context suspended), started once when the back end takes audio, and then
// finished or closed; it never restarts. A failure after preparing reaches `failed` once, when
// the capture closes.
import { newNamedError } from "../../logging/named_error";
import { voiceTexts } from "./voice_texts";

export const workletUrl = "/voice-capture-worklet.js";
export const workletName = "avno-voice-capture";
const contextSampleRate = 48000;
const sendTimeoutMs = 5000;
const resumeTimeoutMs = 5000;
const flushTimeoutMs = 2000;
// How often the audio clock is read while recording, and how long it may stand still once it
// ran (a loaded machine pauses it for a moment, a vanished sound server for good). A recording
// can end just as the sound server goes, before its clock shows it: the clock is read on after
// the close. The first two readings after the close may still count audio from before it; a
// clock that runs between two later readings outlived the close.
const clockCheckMs = 500;
const clockStalledMs = 3000;
const readingsAcrossTheClose = 2;
// How often the devices are read while recording, to see the microphone go.
const deviceCheckMs = 1000;

// The parts of the Web Audio and media APIs the capture uses; the page passes the browser's.
export interface CaptureTrack {
  enabled: boolean;
  onended: (() => void) | null;
  stop(): void;
  getSettings?(): { deviceId?: string };
}

export interface CaptureStream {
  getAudioTracks(): CaptureTrack[];
  getTracks(): CaptureTrack[];
}

export interface CapturePort {
  onmessage: ((event: { data: unknown }) => void) | null;
  postMessage(message: unknown): void;
  close(): void;
}

export interface CaptureNode {
  port: CapturePort;
  onprocessorerror: (() => void) | null;
  connect(target: unknown): void;
  disconnect(): void;
}

export interface CaptureContext {
  readonly sampleRate: number;
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  onstatechange: (() => void) | null;
  audioWorklet: { addModule(url: string): Promise<void> };
  suspend(): Promise<void>;
  resume(): Promise<void>;
  close(): Promise<void>;
  createMediaStreamSource(stream: CaptureStream): { connect(target: unknown): void; disconnect(): void };
}

export interface CaptureEnvironment {
  // Undefined when the web view cannot capture (no media devices or no audio worklets).
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<CaptureStream>;
  createContext?: (sampleRate: number) => CaptureContext;
  createNode?: (context: CaptureContext, name: string, options: AudioWorkletNodeOptions) => CaptureNode;
  listDevices?: () => Promise<{ kind: string; deviceId: string }[]>;
}

export function browserCaptureEnvironment(): CaptureEnvironment {
  const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  const worklets =
    typeof AudioContext !== "undefined" && typeof AudioWorkletNode !== "undefined" && "audioWorklet" in AudioContext.prototype;
  if (!devices?.getUserMedia || !worklets) return {};
  return {
    getUserMedia: (constraints) => devices.getUserMedia(constraints) as Promise<unknown> as Promise<CaptureStream>,
    createContext: (sampleRate) => new AudioContext({ sampleRate }) as unknown as CaptureContext,
    createNode: (context, name, options) =>
      new AudioWorkletNode(context as unknown as AudioContext, name, options) as unknown as CaptureNode,
    listDevices: () => devices.enumerateDevices(),
  };
}

export interface CaptureCallbacks {
  // Delivers one chunk; false means the session takes no more audio.
  send(sequence: number, pcm: Uint8Array): Promise<boolean>;
  failed(error: Error): void;
}

const constraints: MediaStreamConstraints = {
  audio: { echoCancellation: { ideal: false }, noiseSuppression: { ideal: false }, autoGainControl: { ideal: false } },
  video: false,
};

function mediaError(e: unknown): unknown {
  const name = e instanceof Error || (typeof e === "object" && e !== null) ? (e as { name?: unknown }).name : undefined;
  if (name === "NotFoundError" || name === "OverconstrainedError") return new Error(voiceTexts.noUsableMicrophone, { cause: e });
  if (name === "NotAllowedError") return new Error(voiceTexts.denied, { cause: e });
  return e;
}

function abortError(signal: AbortSignal): Error {
  return signal.reason instanceof Error && signal.reason.name !== "AbortError"
    ? signal.reason
    : newNamedError("cancelled", "Voice input cancelled");
}

// Settles with `work`, or rejects once the signal aborts.
function abortable<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError(signal));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError(signal));
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (e: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(e);
      },
    );
  });
}

// Settles with `work`, or rejects with `message` after `ms`; `undefined` work resolves at once.
function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

// Set for good once a context's audio thread hung on a sound server that went away: this web
// process cannot start audio again.
let audioStalled = false;
export const audioThreadStalled = (): boolean => audioStalled;

export class MicrophoneCapture {
  readonly #env: CaptureEnvironment;
  readonly #callbacks: CaptureCallbacks;
  #stream: CaptureStream | undefined;
  #context: CaptureContext | undefined;
  #node: CaptureNode | undefined;
  #source: { disconnect(): void } | undefined;
  #closed = false;
  #startCalled = false;
  #started = false;
  #recording = false;
  #finishCalled = false;
  #failure: Error | undefined;
  #nextSequence = 0;
  // Settles once every send made so far has been answered (or has failed the capture).
  #sends: Promise<void> = Promise.resolve();
  #releaseFlush: (() => void) | undefined;
  #detachAbort: (() => void) | undefined;
  #clockWatch: ReturnType<typeof setInterval> | undefined;
  #deviceWatch: ReturnType<typeof setInterval> | undefined;
  // The audio clock stopped while the context ran: its output went away with the sound server.
  #clockStalled = false;
  #clockStillMs = 0;
  // Also before the clock first ran: after a close, a clock that never ran tells nothing.
  #clockStillAnyMs = 0;

  constructor(callbacks: CaptureCallbacks, env: CaptureEnvironment = browserCaptureEnvironment()) {
    this.#callbacks = callbacks;
    this.#env = env;
  }

  get sampleRate(): number {
    return this.#context?.sampleRate ?? contextSampleRate;
  }

  get closed(): boolean {
    return this.#closed;
  }

  async prepare(signal: AbortSignal): Promise<void> {
    if (signal.aborted) throw abortError(signal);
    const { getUserMedia, createContext, createNode } = this.#env;
    if (!getUserMedia || !createContext || !createNode) throw new Error(voiceTexts.unsupported);
    const onAbort = () => this.close();
    signal.addEventListener("abort", onAbort, { once: true });
    this.#detachAbort = () => signal.removeEventListener("abort", onAbort);
    try {
      const asked = getUserMedia(constraints);
      // A microphone granted after the capture closed is let go at once.
      asked.then((stream) => this.#closed && stopTracks(stream), () => undefined);
      let stream: CaptureStream;
      try {
        stream = await abortable(asked, signal);
      } catch (e) {
        throw mediaError(e);
      }
      if (this.#closed) throw abortError(signal);
      this.#stream = stream;
      const tracks = stream.getAudioTracks();
      for (const track of tracks) {
        track.enabled = false;
        track.onended = () => this.#endInput(voiceTexts.disconnected);
      }
      const context = createContext(contextSampleRate);
      this.#context = context;
      await abortable(context.suspend(), signal);
      await abortable(context.audioWorklet.addModule(workletUrl), signal);
      if (this.#closed) throw abortError(signal);
      if (tracks.length === 0) throw new Error(voiceTexts.noTrack);
      const node = createNode(context, workletName, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        channelCount: 1,
        channelCountMode: "explicit",
      });
      this.#node = node;
      node.onprocessorerror = () => this.#fail(new Error(voiceTexts.processingFailed));
      node.port.onmessage = (event) => this.#onMessage(event.data);
      const source = context.createMediaStreamSource(stream);
      this.#source = source;
      source.connect(node);
      node.connect(context.destination);
      context.onstatechange = () => {
        if (this.#recording && context.state !== "running") this.#endInput(voiceTexts.interrupted);
      };
    } catch (e) {
      this.close();
      throw e;
    }
  }

  async start(): Promise<void> {
    if (this.#startCalled || this.#closed) return;
    this.#startCalled = true;
    const context = this.#context;
    const node = this.#node;
    if (!context || !node) return;
    for (const track of this.#stream?.getAudioTracks() ?? []) track.enabled = true;
    node.port.postMessage("start");
    this.#started = true;
    try {
      await withTimeout(context.resume(), resumeTimeoutMs, voiceTexts.contextNotStarted);
      if (this.#closed) return;
      this.#recording = true;
      if (context.state !== "running") throw new Error(voiceTexts.contextNotStarted);
      this.#watchClock(context);
      this.#watchDevice();
    } catch (e) {
      const error = e instanceof Error ? e : new Error(voiceTexts.contextNotStarted);
      this.#fail(error);
      throw error;
    }
  }

  async finish(): Promise<void> {
    if (this.#finishCalled) return;
    this.#finishCalled = true;
    try {
      if (this.#started && !this.#closed && this.#node) {
        const flushed = new Promise<void>((resolve) => {
          this.#releaseFlush = resolve;
        });
        this.#node.port.postMessage("finish");
        try {
          await withTimeout(flushed, flushTimeoutMs, voiceTexts.deliveryTimedOut);
        } catch (e) {
          await withTimeout(this.#sends, flushTimeoutMs, voiceTexts.deliveryTimedOut).catch(() => undefined);
          throw e;
        }
        await this.#sends;
      }
      if (this.#failure) throw this.#failure;
    } finally {
      this.close();
    }
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    const readOn =
      this.#recording && this.#clockWatch !== undefined && !this.#clockStalled && this.#context?.state === "running";
    this.#recording = false;
    if (!readOn) clearInterval(this.#clockWatch);
    clearInterval(this.#deviceWatch);
    this.#detachAbort?.();
    this.#releaseFlush?.();
    if (this.#stream) {
      for (const track of this.#stream.getTracks()) track.onended = null;
      stopTracks(this.#stream);
    }
    if (this.#node) {
      this.#node.port.onmessage = null;
      this.#node.port.close();
      this.#node.disconnect();
    }
    this.#source?.disconnect();
    if (this.#context) {
      this.#context.onstatechange = null;
      // Closing a context whose audio thread is stuck on a vanished sound server waits for that
      // thread, for good, and the whole page with it: such a context is left as it is, and one
      // that was recording is closed once its clock has run on.
      if (!this.#clockStalled && !readOn) this.#context.close().catch(() => undefined);
    }
    if (this.#failure) this.#callbacks.failed(this.#failure);
  }

  #onMessage(data: unknown): void {
    if (this.#closed || typeof data !== "object" || data === null) return;
    const message = data as { error?: unknown; flushed?: unknown; pcm?: unknown };
    if (typeof message.error === "string") {
      this.#fail(new Error(message.error));
    } else if (message.flushed === true) {
      this.#releaseFlush?.();
    } else if (message.pcm instanceof ArrayBuffer) {
      // Sent at once: waiting for each answer before the next send made every round trip count
      // against the 100 ms of one chunk, and a loaded machine fell 2 s behind.
      const sent = this.#send(this.#nextSequence++, new Uint8Array(message.pcm));
      this.#sends = Promise.all([this.#sends, sent]).then(() => undefined);
    }
  }

  async #send(sequence: number, pcm: Uint8Array): Promise<void> {
    try {
      const taken = await withTimeout(this.#callbacks.send(sequence, pcm), sendTimeoutMs, voiceTexts.deliveryTimedOut);
      if (!taken) this.close();
      else if (!this.#closed) this.#node?.port.postMessage("ack");
    } catch (e) {
      this.#fail(e instanceof Error ? e : new Error(String(e)));
    }
  }

  // When the sound server goes away, WebKit's audio thread blocks on its output and no track
  // ends: the clock of a running context stops. The recording then ends as a disconnection at
  // once, since neither a flush nor a close of the context could answer any more.
  #watchClock(context: CaptureContext): void {
    let last = context.currentTime;
    let moved = false;
    let readingsAfterClose = 0;
    const stopReading = (closeContext: boolean) => {
      clearInterval(this.#clockWatch);
      if (closeContext) context.close().catch(() => undefined);
    };
    this.#clockWatch = setInterval(() => {
      if (context.state !== "running") {
        if (this.#closed) stopReading(true);
        return;
      }
      const now = context.currentTime;
      const ran = now !== last;
      moved ||= ran;
      // Until the clock first runs, the audio may just be starting.
      this.#clockStillMs = !ran && moved ? this.#clockStillMs + clockCheckMs : 0;
      this.#clockStillAnyMs = ran ? 0 : this.#clockStillAnyMs + clockCheckMs;
      last = now;
      if (this.#closed && ++readingsAfterClose > readingsAcrossTheClose && ran) return stopReading(true);
      if (this.#closed && !moved && this.#clockStillAnyMs >= clockStalledMs) return stopReading(false);
      if (this.#clockStillMs < clockStalledMs) return;
      this.#clockStalled = true;
      audioStalled = true;
      if (this.#closed) return stopReading(false);
      this.#failure ??= new Error(voiceTexts.disconnected);
      this.close();
    }, clockCheckMs);
  }

  // A microphone pulled out of a running sound server ends no track in WebKit: its capture goes
  // on with silence. The device list does lose it, so the recording ends once the track's device
  // (or, when the track names none, every microphone) is gone from it.
  #watchDevice(): void {
    const list = this.#env.listDevices;
    const track = this.#stream?.getAudioTracks()[0];
    if (!list || !track) return;
    const deviceId = track.getSettings?.().deviceId;
    this.#deviceWatch = setInterval(() => {
      list().then(
        (devices) => {
          const inputs = devices.filter((d) => d.kind === "audioinput");
          const present = deviceId ? inputs.some((d) => d.deviceId === deviceId) : inputs.length > 0;
          if (!present) this.#endInput(voiceTexts.disconnected);
        },
        () => undefined,
      );
    }, deviceCheckMs);
  }

  #endInput(message: string): void {
    if (this.#closed || this.#failure) return;
    this.#failure = new Error(message);
    if (this.#started) this.finish().catch(() => undefined);
    else this.close();
  }

  #fail(error: Error): void {
    if (this.#closed) return;
    this.#failure ??= error;
    this.close();
  }
}

function stopTracks(stream: CaptureStream): void {
  for (const track of stream.getTracks()) track.stop();
}
