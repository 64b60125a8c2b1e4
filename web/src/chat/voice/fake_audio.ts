// A stand-in for the browser's microphone and Web Audio objects, for the capture's tests: the
// test plays the worklet's side by posting its messages.
import type { CaptureContext, CaptureEnvironment, CaptureNode, CaptureStream, CaptureTrack } from "./microphone_capture";

export class FakeTrack implements CaptureTrack {
  enabled = true;
  stopped = false;
  onended: (() => void) | null = null;
  deviceId = "microphone-1";
  getSettings() {
    return { deviceId: this.deviceId };
  }
  stop(): void {
    this.stopped = true;
  }
}

export class FakeNode implements CaptureNode {
  posted: unknown[] = [];
  portClosed = false;
  disconnected = false;
  onprocessorerror: (() => void) | null = null;
  port = {
    onmessage: null as ((event: { data: unknown }) => void) | null,
    postMessage: (message: unknown) => {
      this.posted.push(message);
    },
    close: () => {
      this.portClosed = true;
    },
  };
  constructor(
    readonly name: string,
    readonly options: AudioWorkletNodeOptions,
  ) {}
  connect(): void {}
  disconnect(): void {
    this.disconnected = true;
  }
  // The worklet's side.
  emit(data: unknown): void {
    this.port.onmessage?.({ data });
  }
}

export class FakeContext implements CaptureContext {
  state = "running";
  // The audio clock runs with the (fake) wall clock until the test stops it.
  #stoppedAt: number | undefined;
  #offset = 0;
  get currentTime(): number {
    return this.#stoppedAt ?? Date.now() / 1000 - this.#offset;
  }
  stopClock(): void {
    this.#stoppedAt = this.currentTime;
  }
  runClock(): void {
    if (this.#stoppedAt === undefined) return;
    this.#offset = Date.now() / 1000 - this.#stoppedAt;
    this.#stoppedAt = undefined;
  }
  closedCalls = 0;
  destination = {};
  onstatechange: (() => void) | null = null;
  modules: string[] = [];
  resumeAnswer: () => Promise<void> = async () => {
    this.state = "running";
  };
  audioWorklet = {
    addModule: async (url: string) => {
      this.modules.push(url);
    },
  };
  constructor(readonly sampleRate: number) {}
  async suspend(): Promise<void> {
    this.state = "suspended";
  }
  resume(): Promise<void> {
    return this.resumeAnswer();
  }
  async close(): Promise<void> {
    this.closedCalls += 1;
    this.state = "closed";
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  setState(state: string): void {
    this.state = state;
    this.onstatechange?.();
  }
}

export interface FakeAudio {
  env: CaptureEnvironment;
  // The devices the web view lists (the track's microphone at first).
  devices: { kind: string; deviceId: string }[];
  tracks: FakeTrack[];
  constraints: MediaStreamConstraints[];
  context(): FakeContext;
  node(): FakeNode;
}

// `microphone` answers the request for the microphone (by default one audio track).
export function fakeAudio(microphone?: () => Promise<CaptureStream>): FakeAudio {
  const tracks = [new FakeTrack()];
  const constraints: MediaStreamConstraints[] = [];
  let context: FakeContext | undefined;
  let node: FakeNode | undefined;
  const stream: CaptureStream = { getAudioTracks: () => tracks, getTracks: () => tracks };
  const devices = [{ kind: "audioinput", deviceId: "microphone-1" }];
  return {
    devices,
    tracks,
    constraints,
    context: () => context!,
    node: () => node!,
    env: {
      getUserMedia: (c) => {
        constraints.push(c);
        return microphone ? microphone() : Promise.resolve(stream);
      },
      createContext: (rate) => (context = new FakeContext(rate)),
      createNode: (_, name, options) => (node = new FakeNode(name, options)),
      listDevices: async () => [...devices],
    },
  };
}
