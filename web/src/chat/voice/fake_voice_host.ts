// A stand-in for the program's voice commands, for the dictation tests: it records every call,
// answers from the test's handlers and lets the test emit "voice-event" payloads.
import type { VoiceCommand, VoiceHost } from "./voice_host";

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeVoiceHost implements VoiceHost {
  calls: { command: VoiceCommand | "voice_feed"; args: Record<string, unknown> }[] = [];
  handlers: Partial<Record<VoiceCommand, Handler>> = {};
  feedAnswer: (sequence: number) => unknown = () => true;
  listeners = new Set<(payload: unknown) => void>();

  constructor(readonly id = "session-1") {
    this.handlers.voice_create = () => id;
    this.handlers.voice_stop = () => null;
    this.handlers.voice_capture_failed = () => null;
    this.handlers.voice_unavailable_reason = () => null;
  }

  async call(command: VoiceCommand, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) throw new Error(`unexpected call ${command}`);
    return handler(args);
  }

  async feed(id: string, sequence: number, pcm: Uint8Array): Promise<unknown> {
    this.calls.push({ command: "voice_feed", args: { id, sequence, bytes: pcm.byteLength } });
    return this.feedAnswer(sequence);
  }

  async listen(handler: (payload: unknown) => void): Promise<() => void> {
    this.listeners.add(handler);
    return () => this.listeners.delete(handler);
  }

  emit(payload: Record<string, unknown>): void {
    for (const listener of [...this.listeners]) listener({ id: this.id, ...payload });
  }

  named(command: VoiceCommand | "voice_feed") {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }
}

// A `voice_run` that stays open until the test answers it.
export function pendingRun(host: FakeVoiceHost) {
  let answer!: (value: unknown) => void;
  let refuse: ((e: unknown) => void) | undefined;
  host.handlers.voice_run = () =>
    new Promise((resolve, reject) => {
      answer = resolve;
      refuse = reject;
    });
  // As in the program: discarding the session ends its run as cancelled.
  host.handlers.voice_stop = (args) => {
    if (args.discard === true) refuse?.(Object.assign(new Error("Voice input cancelled"), { name: "cancelled" }));
    return null;
  };
  return {
    answer: (value: unknown) => answer(value),
    refuse: (e: unknown) => refuse?.(e),
  };
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}
