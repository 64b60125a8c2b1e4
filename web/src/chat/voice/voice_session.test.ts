import { describe, expect, test } from "vitest";
import { fakeAudio } from "./fake_audio";
import { FakeVoiceHost, pendingRun, settle } from "./fake_voice_host";
import { MicrophoneCapture, type CaptureStream } from "./microphone_capture";
import { VoiceSession, type SessionEvent } from "./voice_session";
import { voiceTexts } from "./voice_texts";

function setup(microphone?: () => Promise<CaptureStream>) {
  const host = new FakeVoiceHost();
  const audio = fakeAudio(microphone);
  const session = new VoiceSession(host, (callbacks) => new MicrophoneCapture(callbacks, audio.env));
  const events: SessionEvent[] = [];
  return { host, audio, session, events, run: () => session.run((e) => events.push(e)) };
}

const chunk = () => ({ pcm: new Uint8Array(9600).buffer });

describe("a voice session", () => {
  test("creates, prepares, runs at the capture's rate, records between the capture events and stops", async () => {
    const { host, audio, events, run } = setup();
    const voiceRun = pendingRun(host);
    const result = run();
    await settle();
    expect(host.named("voice_run")).toEqual([{ id: "session-1", sampleRate: 48000 }]);
    // Events of other sessions are ignored; progress and snapshots go to the handler.
    host.emit({ type: "progress", id: "other", percent: 10, status: "x" });
    host.emit({ type: "progress", percent: 40, status: "Downloading" });
    host.emit({ type: "capture", running: true });
    await settle();
    expect(audio.node().posted).toEqual(["start"]);
    audio.node().emit(chunk());
    audio.node().emit(chunk());
    await settle();
    expect(host.named("voice_feed")).toEqual([
      { id: "session-1", sequence: 0, bytes: 9600 },
      { id: "session-1", sequence: 1, bytes: 9600 },
    ]);
    host.emit({ type: "snapshot", phase: "listening", text: "hello", hypothesis: " there", level: 0.5 });
    host.emit({ type: "capture", running: false });
    expect(audio.tracks[0]!.stopped).toBe(true);
    voiceRun.answer({ text: "hello there", incomplete: false, warning: null });
    expect(await result).toEqual({ text: "hello there", incomplete: false, warning: null });
    expect(events).toEqual([
      { type: "progress", id: "session-1", percent: 40, status: "Downloading" },
      { type: "snapshot", id: "session-1", phase: "listening", text: "hello", hypothesis: " there", level: 0.5 },
    ]);
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: true }]);
    expect(host.listeners.size).toBe(0);
  });

  test("a second run fails; a cancelled session's run answers nothing", async () => {
    const first = setup();
    const firstRun = pendingRun(first.host);
    const running = first.run();
    await expect(first.session.run(() => {})).rejects.toThrow(voiceTexts.sessionStarted);
    await settle();
    await first.session.cancel();
    firstRun.answer({ text: "late", incomplete: false, warning: null });
    expect(await running).toBeUndefined();
    expect(first.host.named("voice_stop")).toEqual([
      { id: "session-1", discard: true },
      { id: "session-1", discard: true },
    ]);
    const { session, run } = setup();
    await session.cancel();
    expect(await run()).toBeUndefined();
  });

  test("finish waits for the flush, then stops without discarding", async () => {
    const { host, audio, session, run } = setup();
    const voiceRun = pendingRun(host);
    const result = run();
    await settle();
    host.emit({ type: "capture", running: true });
    await settle();
    const finishing = session.finish();
    await settle();
    expect(audio.node().posted).toEqual(["start", "finish"]);
    expect(host.named("voice_stop")).toEqual([]);
    audio.node().emit({ pcm: new Uint8Array(640).buffer });
    audio.node().emit({ flushed: true });
    await finishing;
    expect(host.named("voice_feed")).toEqual([{ id: "session-1", sequence: 0, bytes: 640 }]);
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: false }]);
    voiceRun.answer({ text: "", incomplete: false, warning: null });
    await result;
  });

  test("a capture failure is reported to the back end and becomes the run's failure", async () => {
    const { host, audio, run } = setup();
    const voiceRun = pendingRun(host);
    const result = run();
    await settle();
    host.emit({ type: "capture", running: true });
    await settle();
    audio.node().emit({ error: "Microphone audio delivery could not keep up." });
    expect(host.named("voice_capture_failed")).toEqual([
      { id: "session-1", message: "Microphone audio delivery could not keep up." },
    ]);
    voiceRun.refuse(Object.assign(new Error("Microphone audio delivery could not keep up."), { name: "voice" }));
    await expect(result).rejects.toThrow("Microphone audio delivery could not keep up.");
  });

  // The window ends the page's capture as soon as a run ends, so the track often ends before the
  // run's refusal reaches the page; the refusal still says what went wrong.
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });
  test.each([
    ["the speech model's download", named("network", "Failed to download encoder-model.int8.onnx: network: Couldn't connect to server")],
    ["the missing speech runtime", named("voice", "The speech runtime is missing. Reinstall Avno or run scripts/prepare-voice-runtime when developing.")],
    ["memory", named("voice", "Not enough memory for voice input. Close other apps and try again.")],
  ])("a refusal of the run (%s) wins over the track the window ended before or after it", async (_, refusal) => {
    for (const trackEndsFirst of [true, false]) {
      const { host, audio, run } = setup();
      const voiceRun = pendingRun(host);
      const result = run().then(() => undefined, (e: Error) => e);
      await settle();
      if (trackEndsFirst) audio.tracks[0]!.onended?.();
      voiceRun.refuse(refusal);
      if (!trackEndsFirst) audio.tracks[0]!.onended?.();
      expect(await result).toBe(refusal);
      expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: true }]);
    }
  });

  test("a microphone that went away while preparing is what the cancelled run shows", async () => {
    const { host, audio, run } = setup();
    const voiceRun = pendingRun(host);
    const result = run().then(() => undefined, (e: Error) => e.message);
    await settle();
    audio.tracks[0]!.onended?.();
    expect(host.named("voice_capture_failed")).toEqual([{ id: "session-1", message: voiceTexts.disconnected }]);
    voiceRun.refuse(named("cancelled", "Voice session has ended"));
    expect(await result).toBe(voiceTexts.disconnected);
  });

  test("when reporting the capture failure fails, the session is discarded", async () => {
    const { host, audio, run } = setup();
    host.handlers.voice_capture_failed = () => {
      throw new Error("bridge down");
    };
    pendingRun(host);
    const result = run().then(() => "answered", (e: Error) => e.message);
    await settle();
    host.emit({ type: "capture", running: true });
    await settle();
    audio.node().onprocessorerror?.();
    // The discard ends the run; the failure it answers is the capture's.
    expect(await result).toBe(voiceTexts.processingFailed);
    expect(host.named("voice_stop")[0]).toEqual({ id: "session-1", discard: true });
  });

  test("a denied microphone fails the run with its text and still stops the session", async () => {
    const { host, run } = setup(() => Promise.reject(Object.assign(new Error("denied"), { name: "NotAllowedError" })));
    await expect(run()).rejects.toThrow(voiceTexts.denied);
    expect(host.named("voice_run")).toEqual([]);
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: true }]);
  });

  test("a refused voice_create fails the run without any stop", async () => {
    const { host, run } = setup();
    host.handlers.voice_create = () => {
      throw Object.assign(new Error("Voice input is still finishing"), { name: "voice_busy" });
    };
    await expect(run()).rejects.toThrow("Voice input is still finishing");
    expect(host.named("voice_stop")).toEqual([]);
  });
});
