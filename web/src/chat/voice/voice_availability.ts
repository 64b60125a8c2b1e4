// Whether dictation can start: the back end's answer and whether a microphone is present. The
// device list is read again on every device change, window focus and every 5 s while the page
// is visible; only the newest reading counts. The web view reads the system's devices once, when
// its web process starts: a sound server that was not there then stays unseen, so a page that
// lists no microphone asks whether a sound server has come up since, and then `onStaleDevices`
// (once: the page is loaded again in a new web process; asked again at a later check while it
// answers false, the page being busy with what a new web process would lose).
import type { VoiceHost } from "./voice_host";
import { voiceTexts } from "./voice_texts";

const enumerateEveryMs = 5000;

export interface AvailabilityEnvironment {
  // Undefined when the web view cannot capture at all.
  devices?: {
    enumerateDevices(): Promise<{ kind: string }[]>;
    addEventListener(type: "devicechange", listener: () => void): void;
    removeEventListener(type: "devicechange", listener: () => void): void;
  };
  onFocus(listener: () => void): () => void;
  isVisible(): boolean;
}

export function browserAvailabilityEnvironment(): AvailabilityEnvironment {
  const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  const worklets =
    typeof AudioContext !== "undefined" && typeof AudioWorkletNode !== "undefined" && "audioWorklet" in AudioContext.prototype;
  return {
    devices: devices && "enumerateDevices" in devices && "getUserMedia" in devices && worklets ? devices : undefined,
    onFocus: (listener) => {
      window.addEventListener("focus", listener);
      return () => window.removeEventListener("focus", listener);
    },
    isVisible: () => document.visibilityState === "visible",
  };
}

export interface AvailabilitySnapshot {
  // Why voice input cannot be used at all (checking, unsupported, the back end's reason).
  reason: string | undefined;
  microphonePresent: boolean;
  // What keeps the button from starting a dictation; also its tooltip.
  blockingReason: string | undefined;
}

export class VoiceAvailability {
  #snapshot: AvailabilitySnapshot = { reason: voiceTexts.checking, microphonePresent: false, blockingReason: voiceTexts.checking };
  #listeners = new Set<() => void>();
  #reason: string | undefined = voiceTexts.checking;
  #microphone = false;
  #enumeration = 0;
  #stop: (() => void) | undefined;

  // A sound server was missing at a check of this page.
  #serverMissed = false;
  #staleReported = false;

  constructor(
    private readonly host: VoiceHost,
    private readonly env: AvailabilityEnvironment,
    private readonly onStaleDevices?: () => boolean,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): AvailabilitySnapshot => this.#snapshot;

  // Starts following the devices and asks the back end; the answer stops it again.
  start(): () => void {
    this.#stop?.();
    let stopped = false;
    const devices = this.env.devices;
    if (!devices) {
      this.#set(voiceTexts.unsupported, false);
      return () => {};
    }
    const enumerate = () => {
      const mine = ++this.#enumeration;
      devices.enumerateDevices().then(
        (list) => {
          if (mine !== this.#enumeration || stopped) return;
          const present = list.some((d) => d.kind === "audioinput");
          this.#set(this.#reason, present);
          if (!present) this.#checkServer();
        },
        () => mine === this.#enumeration && !stopped && this.#set(this.#reason, false),
      );
    };
    enumerate();
    devices.addEventListener("devicechange", enumerate);
    const unfocus = this.env.onFocus(enumerate);
    const timer = setInterval(() => this.env.isVisible() && enumerate(), enumerateEveryMs);
    this.host.call("voice_unavailable_reason", {}).then(
      (answer) => !stopped && this.#set(typeof answer === "string" ? answer : undefined, this.#microphone),
      () => !stopped && this.#set(voiceTexts.unavailable, this.#microphone),
    );
    const stop = () => {
      stopped = true;
      devices.removeEventListener("devicechange", enumerate);
      unfocus();
      clearInterval(timer);
    };
    this.#stop = stop;
    return stop;
  }

  #checkServer(): void {
    if (!this.onStaleDevices || this.#staleReported) return;
    this.host.call("voice_sound_server_present", {}).then(
      (present) => {
        if (present !== true) {
          this.#serverMissed = true;
        } else if (this.#serverMissed && !this.#staleReported && !this.#microphone) {
          this.#staleReported = this.onStaleDevices?.() !== false;
        }
      },
      () => undefined,
    );
  }

  #set(reason: string | undefined, microphone: boolean): void {
    this.#reason = reason;
    this.#microphone = microphone;
    const blockingReason = reason ?? (microphone ? undefined : voiceTexts.noMicrophone);
    const s = this.#snapshot;
    if (s.reason === reason && s.microphonePresent === microphone && s.blockingReason === blockingReason) return;
    this.#snapshot = { reason, microphonePresent: microphone, blockingReason };
    for (const listener of [...this.#listeners]) listener();
  }
}
