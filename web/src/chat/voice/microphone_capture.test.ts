import { afterEach, describe, expect, test, vi } from "vitest";
import { fakeAudio, FakeTrack } from "./fake_audio";
import { MicrophoneCapture, type CaptureStream } from "./microphone_capture";
import { voiceTexts } from "./voice_texts";

const pcm = (bytes: number) => new Uint8Array(bytes).buffer;
const flushPromises = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function setup(send: (sequence: number, pcm: Uint8Array) => Promise<boolean> = async () => true, microphone?: () => Promise<CaptureStream>) {
  const audio = fakeAudio(microphone);
  const sent: [number, number][] = [];
  const failures: string[] = [];
  const capture = new MicrophoneCapture(
    {
      send: (sequence, bytes) => {
        sent.push([sequence, bytes.byteLength]);
        return send(sequence, bytes);
      },
      failed: (e) => failures.push(e.message),
    },
    audio.env,
  );
  return { audio, capture, sent, failures };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("preparing the microphone", () => {
  test("asks for audio only without processing, disables the tracks and builds the worklet node", async () => {
    const { audio, capture } = setup();
    await capture.prepare(new AbortController().signal);
    expect(audio.constraints).toEqual([
      { audio: { echoCancellation: { ideal: false }, noiseSuppression: { ideal: false }, autoGainControl: { ideal: false } }, video: false },
    ]);
    expect(audio.tracks[0]!.enabled).toBe(false);
    expect(audio.context().state).toBe("suspended");
    expect(audio.context().modules).toEqual(["/voice-capture-worklet.js"]);
    expect(audio.node().name).toBe("avno-voice-capture");
    expect(audio.node().options).toEqual({
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      channelCount: 1,
      channelCountMode: "explicit",
    });
    expect(capture.sampleRate).toBe(48000);
  });

  test.each([
    ["NotFoundError", voiceTexts.noUsableMicrophone],
    ["OverconstrainedError", voiceTexts.noUsableMicrophone],
    ["NotAllowedError", voiceTexts.denied],
    ["NotReadableError", "Could not start audio source"],
  ])("a refusal named %s says %s", async (name, text) => {
    const refusal = Object.assign(new Error("Could not start audio source"), { name });
    const { capture } = setup(undefined, () => Promise.reject(refusal));
    await expect(capture.prepare(new AbortController().signal)).rejects.toThrow(text);
    expect(capture.closed).toBe(true);
  });

  test("a web view without capture, an aborted signal and a stream without audio track fail", async () => {
    const unsupported = new MicrophoneCapture({ send: async () => true, failed: () => {} }, {});
    await expect(unsupported.prepare(new AbortController().signal)).rejects.toThrow(voiceTexts.unsupported);
    const aborted = new AbortController();
    aborted.abort();
    await expect(setup().capture.prepare(aborted.signal)).rejects.toThrow();
    const silent = setup(undefined, async () => ({ getAudioTracks: () => [], getTracks: () => [] }));
    await expect(silent.capture.prepare(new AbortController().signal)).rejects.toThrow(voiceTexts.noTrack);
    expect(silent.capture.closed).toBe(true);
  });

  test("a microphone granted after the abort is stopped at once", async () => {
    let grant!: (s: CaptureStream) => void;
    const track = new FakeTrack();
    const { capture } = setup(undefined, () => new Promise((resolve) => (grant = resolve)));
    const abort = new AbortController();
    const preparing = capture.prepare(abort.signal);
    abort.abort();
    await expect(preparing).rejects.toThrow();
    grant({ getAudioTracks: () => [track], getTracks: () => [track] });
    await flushPromises();
    expect(track.stopped).toBe(true);
  });
});

describe("recording", () => {
  async function started(send?: (sequence: number, pcm: Uint8Array) => Promise<boolean>) {
    const s = setup(send);
    await s.capture.prepare(new AbortController().signal);
    await s.capture.start();
    return s;
  }

  test("start enables the tracks, tells the worklet and runs the context", async () => {
    const { audio } = await started();
    expect(audio.tracks[0]!.enabled).toBe(true);
    expect(audio.node().posted).toEqual(["start"]);
    expect(audio.context().state).toBe("running");
  });

  // Answers the test lets go one by one, in any order.
  function heldAnswers() {
    const held = new Map<number, (taken: boolean) => void>();
    const send = (sequence: number) => new Promise<boolean>((resolve) => held.set(sequence, resolve));
    const answer = (sequence: number, taken = true) => {
      held.get(sequence)!(taken);
      held.delete(sequence);
    };
    return { held, send, answer };
  }
  const acks = (audio: ReturnType<typeof fakeAudio>) => audio.node().posted.filter((m) => m === "ack").length;

  test("chunks go out as they come, in sequence order, without waiting for earlier answers; each answer is acknowledged", async () => {
    const answers = heldAnswers();
    const { audio, sent } = await started(answers.send);
    audio.node().emit({ pcm: pcm(9600) });
    audio.node().emit({ pcm: pcm(9600) });
    audio.node().emit({ pcm: pcm(640) });
    await flushPromises();
    expect(sent).toEqual([[0, 9600], [1, 9600], [2, 640]]);
    expect(acks(audio)).toBe(0);
    answers.answer(1);
    await flushPromises();
    expect(acks(audio)).toBe(1);
    answers.answer(0);
    answers.answer(2);
    await flushPromises();
    expect(audio.node().posted).toEqual(["start", "ack", "ack", "ack"]);
  });

  test("with every round trip at 300 ms, a chunk every 100 ms stays well inside the worklet's 20 unanswered", async () => {
    vi.useFakeTimers();
    const { audio, sent, failures } = await started(
      () => new Promise<boolean>((resolve) => setTimeout(() => resolve(true), 300)),
    );
    let most = 0;
    for (let tenth = 0; tenth < 100; tenth += 1) {
      audio.node().emit({ pcm: pcm(9600) });
      most = Math.max(most, sent.length - acks(audio));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(sent.map(([s]) => s)).toEqual([...Array(100).keys()]);
    expect(most).toBeLessThanOrEqual(4);
    expect(failures).toEqual([]);
  });

  test("each send has its own 5000 ms to answer, counted from when its chunk came", async () => {
    vi.useFakeTimers();
    const answers = heldAnswers();
    const { audio, capture, failures } = await started(answers.send);
    audio.node().emit({ pcm: pcm(9600) });
    await vi.advanceTimersByTimeAsync(100);
    audio.node().emit({ pcm: pcm(9600) });
    await vi.advanceTimersByTimeAsync(2900);
    answers.answer(0);
    // The second chunk came at 100 ms: its time runs out at 5100 ms, not 5000 ms after the first
    // chunk's answer.
    await vi.advanceTimersByTimeAsync(2099);
    expect(capture.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(failures).toEqual([voiceTexts.deliveryTimedOut]);
  });

  test("an answer of false closes the capture; answers to later chunks then post nothing", async () => {
    const answers = heldAnswers();
    const { audio, capture, failures } = await started(answers.send);
    audio.node().emit({ pcm: pcm(9600) });
    audio.node().emit({ pcm: pcm(9600) });
    await flushPromises();
    answers.answer(0, false);
    await flushPromises();
    expect(capture.closed).toBe(true);
    answers.answer(1);
    await flushPromises();
    expect(audio.node().posted).toEqual(["start"]);
    expect(failures).toEqual([]);
  });

  test("finish waits for every unanswered send before it closes", async () => {
    const answers = heldAnswers();
    const { audio, capture } = await started(answers.send);
    audio.node().emit({ pcm: pcm(9600) });
    audio.node().emit({ pcm: pcm(9600) });
    let finished = false;
    const finishing = capture.finish().then(() => (finished = true));
    audio.node().emit({ pcm: pcm(640) });
    audio.node().emit({ flushed: true });
    answers.answer(2);
    answers.answer(0);
    await flushPromises();
    expect(finished).toBe(false);
    expect(capture.closed).toBe(false);
    answers.answer(1);
    await finishing;
    expect(capture.closed).toBe(true);
    expect(acks(audio)).toBe(3);
  });

  test("a chunk the session did not take closes the capture without an acknowledgement", async () => {
    vi.useFakeTimers();
    const { audio, capture, failures } = await started(async () => false);
    audio.node().emit({ pcm: pcm(9600) });
    await flushPromises();
    expect(capture.closed).toBe(true);
    expect(audio.node().posted).toEqual(["start"]);
    expect(audio.tracks[0]!.stopped).toBe(true);
    expect(audio.node().portClosed && audio.node().disconnected).toBe(true);
    // Its context closes once its clock has run on after the recording.
    await vi.advanceTimersByTimeAsync(1500);
    expect(audio.context().closedCalls).toBe(1);
    expect(failures).toEqual([]);
  });

  // The sound server went away: WebKit's audio thread blocks on the output, no track ends, and a
  // close of the context would block the page for good.
  test("a running context whose clock stops for 3 s ends the recording as a disconnection and is not closed", async () => {
    vi.useFakeTimers();
    const { audio, capture, sent, failures } = await started();
    audio.node().emit({ pcm: pcm(9600) });
    await vi.advanceTimersByTimeAsync(3000);
    expect(capture.closed).toBe(false);
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(2999);
    expect(capture.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(501);
    expect(capture.closed).toBe(true);
    expect(failures).toEqual([voiceTexts.disconnected]);
    expect(sent).toEqual([[0, 9600]]);
    expect(audio.tracks[0]!.stopped).toBe(true);
    expect(audio.context().closedCalls).toBe(0);
  });

  test("a microphone gone from the device list ends the recording as a disconnection, keeping what it sent", async () => {
    vi.useFakeTimers();
    const { audio, capture, sent, failures } = await started();
    audio.node().emit({ pcm: pcm(9600) });
    await vi.advanceTimersByTimeAsync(3000);
    // Another microphone coming and going changes nothing.
    audio.devices.push({ kind: "audioinput", deviceId: "microphone-2" }, { kind: "audiooutput", deviceId: "speaker" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(capture.closed).toBe(false);
    audio.devices.splice(0, 1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(audio.node().posted).toEqual(["start", "ack", "finish"]);
    audio.node().emit({ pcm: pcm(640) });
    audio.node().emit({ flushed: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(capture.closed).toBe(true);
    expect(sent).toEqual([[0, 9600], [1, 640]]);
    expect(failures).toEqual([voiceTexts.disconnected]);
  });

  // On a loaded machine the audio may take a while to start, or pause for a moment.
  test("a clock that has not run yet, or stands still for less than 3 s, is no stall", async () => {
    vi.useFakeTimers();
    const { audio, capture, failures } = await started();
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(10000);
    audio.context().runClock();
    await vi.advanceTimersByTimeAsync(1000);
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(2000);
    audio.context().runClock();
    await vi.advanceTimersByTimeAsync(5000);
    expect(failures).toEqual([]);
    capture.close();
    await vi.advanceTimersByTimeAsync(1500);
    expect(audio.context().closedCalls).toBe(1);
  });

  test("a capture closed before its clock ever ran, a second after start, leaves its context", async () => {
    vi.useFakeTimers();
    const { audio, capture } = await started();
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(1500);
    capture.close();
    await vi.advanceTimersByTimeAsync(3000);
    expect(audio.context().closedCalls).toBe(0);
  });

  test("a capture closed while its clock stands still leaves its context", async () => {
    vi.useFakeTimers();
    const { audio, capture, failures } = await started();
    await vi.advanceTimersByTimeAsync(1000);
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(1500);
    capture.close();
    expect(audio.context().closedCalls).toBe(0);
    expect(failures).toEqual([]);
    // A clock that runs again was only slow: its context is closed then.
    audio.context().runClock();
    await vi.advanceTimersByTimeAsync(3000);
    expect(audio.context().closedCalls).toBe(1);
  });

  // The run ended (its capture closed) just as the sound server went, before the clock showed it:
  // the clock is read on, and the page's audio counts as hung once it stalls.
  test.each([
    ["at the close", 0],
    ["0.9 s after the close, the output having played out what it held", 900],
  ])("a clock that stops %s stalls the page's audio and keeps its context", async (_, playsOnMs) => {
    vi.useFakeTimers();
    // A module of its own, whose audio has not stalled yet.
    vi.resetModules();
    const fresh = await import("./microphone_capture");
    const audio = fakeAudio();
    const failures: string[] = [];
    const capture = new fresh.MicrophoneCapture({ send: async () => true, failed: (e) => failures.push(e.message) }, audio.env);
    await capture.prepare(new AbortController().signal);
    await capture.start();
    await vi.advanceTimersByTimeAsync(2000);
    if (playsOnMs === 0) audio.context().stopClock();
    capture.close();
    await vi.advanceTimersByTimeAsync(playsOnMs);
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(2000);
    expect(fresh.audioThreadStalled()).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    // The next press of the microphone loads the page again in a new web process.
    expect(fresh.audioThreadStalled()).toBe(true);
    expect(audio.context().closedCalls).toBe(0);
    // The capture closed without a failure: there is none to report.
    expect(failures).toEqual([]);
  });

  test("a clock that runs on after the close closes its context and stalls nothing", async () => {
    vi.useFakeTimers();
    vi.resetModules();
    const fresh = await import("./microphone_capture");
    const audio = fakeAudio();
    const capture = new fresh.MicrophoneCapture({ send: async () => true, failed: () => {} }, audio.env);
    await capture.prepare(new AbortController().signal);
    await capture.start();
    await vi.advanceTimersByTimeAsync(2000);
    capture.close();
    expect(audio.context().closedCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(audio.context().closedCalls).toBe(1);
    audio.context().stopClock();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fresh.audioThreadStalled()).toBe(false);
    expect(audio.context().closedCalls).toBe(1);
  });

  test("a suspended context's still clock is no stall", async () => {
    vi.useFakeTimers();
    const { audio, capture, failures } = await started();
    audio.context().stopClock();
    audio.context().state = "suspended";
    await vi.advanceTimersByTimeAsync(3000);
    expect(failures).toEqual([]);
    capture.close();
    expect(audio.context().closedCalls).toBe(1);
  });

  test("a send that does not answer within 5000 ms fails the capture", async () => {
    vi.useFakeTimers();
    const { audio, capture, failures } = await started(() => new Promise(() => {}));
    audio.node().emit({ pcm: pcm(9600) });
    await vi.advanceTimersByTimeAsync(4999);
    expect(capture.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(failures).toEqual([voiceTexts.deliveryTimedOut]);
  });

  test.each([
    ["the worklet's error", (a: ReturnType<typeof fakeAudio>) => a.node().emit({ error: "Microphone audio delivery could not keep up." }), "Microphone audio delivery could not keep up."],
    ["a processor error", (a: ReturnType<typeof fakeAudio>) => a.node().onprocessorerror?.(), voiceTexts.processingFailed],
    ["a failed send", () => undefined, "feed refused"],
  ])("%s reaches `failed` once", async (_, cause, text) => {
    const { audio, capture, failures } = await started(async () => {
      throw new Error("feed refused");
    });
    cause(audio);
    if (text === "feed refused") audio.node().emit({ pcm: pcm(2) });
    await flushPromises();
    capture.close();
    expect(failures).toEqual([text]);
  });

  test("finish waits for the flush and the last sends, then closes", async () => {
    const { audio, capture, sent, failures } = await started();
    const finishing = capture.finish();
    expect(audio.node().posted).toEqual(["start", "finish"]);
    audio.node().emit({ pcm: pcm(640) });
    audio.node().emit({ flushed: true });
    await finishing;
    expect(sent).toEqual([[0, 640]]);
    expect(capture.closed).toBe(true);
    expect(failures).toEqual([]);
  });

  test("finish without the flushed mark times out after 2000 ms", async () => {
    vi.useFakeTimers();
    const { capture } = await started();
    const finishing = capture.finish();
    const outcome = finishing.then(() => "done", (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await outcome).toBe(voiceTexts.deliveryTimedOut);
    expect(capture.closed).toBe(true);
  });

  test("a disconnected microphone finishes a started capture with its message", async () => {
    const { audio, capture, failures } = await started();
    audio.tracks[0]!.onended?.();
    expect(audio.node().posted).toEqual(["start", "finish"]);
    audio.node().emit({ flushed: true });
    await flushPromises();
    expect(capture.closed).toBe(true);
    expect(failures).toEqual([voiceTexts.disconnected]);
  });

  test("an interrupted context ends the input; a context that does not run fails the start", async () => {
    const { audio, failures } = await started();
    audio.context().setState("suspended");
    audio.node().emit({ flushed: true });
    await flushPromises();
    expect(failures).toEqual([voiceTexts.interrupted]);

    const stuck = setup();
    await stuck.capture.prepare(new AbortController().signal);
    stuck.audio.context().resumeAnswer = async () => {};
    await expect(stuck.capture.start()).rejects.toThrow(voiceTexts.contextNotStarted);
    expect(stuck.failures).toEqual([voiceTexts.contextNotStarted]);
  });

  test("an abort after preparing closes the capture; it never starts again", async () => {
    const s = setup();
    const abort = new AbortController();
    await s.capture.prepare(abort.signal);
    abort.abort();
    expect(s.capture.closed).toBe(true);
    await s.capture.start();
    expect(s.audio.node().posted).toEqual([]);
  });
});
