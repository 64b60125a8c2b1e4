import { afterEach, describe, expect, test, vi } from "vitest";
import { FakeVoiceHost, settle } from "./fake_voice_host";
import { VoiceAvailability, type AvailabilityEnvironment } from "./voice_availability";
import { voiceTexts } from "./voice_texts";

function environment() {
  const lists: (() => Promise<{ kind: string }[]>)[] = [];
  let deviceChange: (() => void) | undefined;
  let focus: (() => void) | undefined;
  let enumerations = 0;
  const state = { visible: true };
  const env: AvailabilityEnvironment = {
    devices: {
      enumerateDevices: () => {
        enumerations += 1;
        return (lists.shift() ?? (async () => [{ kind: "audioinput" }]))();
      },
      addEventListener: (_, l) => (deviceChange = l),
      removeEventListener: () => (deviceChange = undefined),
    },
    onFocus: (l) => {
      focus = l;
      return () => (focus = undefined);
    },
    isVisible: () => state.visible,
  };
  return { env, lists, state, deviceChange: () => deviceChange?.(), focus: () => focus?.(), enumerations: () => enumerations };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("voice availability", () => {
  test("checking first, then available with a microphone", async () => {
    const host = new FakeVoiceHost();
    const { env } = environment();
    const availability = new VoiceAvailability(host, env);
    expect(availability.getSnapshot().blockingReason).toBe(voiceTexts.checking);
    availability.start();
    await settle();
    expect(availability.getSnapshot()).toEqual({ reason: undefined, microphonePresent: true, blockingReason: undefined });
  });

  test.each([
    ["the back end's reason", () => "The speech runtime is missing.", "The speech runtime is missing."],
    ["a failed question", () => {
      throw new Error("bridge down");
    }, voiceTexts.unavailable],
  ])("%s blocks the button", async (_, answer, reason) => {
    const host = new FakeVoiceHost();
    host.handlers.voice_unavailable_reason = answer;
    const availability = new VoiceAvailability(host, environment().env);
    availability.start();
    await settle();
    expect(availability.getSnapshot().blockingReason).toBe(reason);
  });

  test("a web view without capture is unsupported and asks nothing", () => {
    const host = new FakeVoiceHost();
    const availability = new VoiceAvailability(host, { onFocus: () => () => {}, isVisible: () => true });
    availability.start();
    expect(availability.getSnapshot().blockingReason).toBe(voiceTexts.unsupported);
    expect(host.calls).toEqual([]);
  });

  test("devices are read again on change, focus and every 5 s while visible; only the newest reading counts", async () => {
    vi.useFakeTimers();
    const { env, lists, state, deviceChange, focus, enumerations } = environment();
    const availability = new VoiceAvailability(new FakeVoiceHost(), env);
    let slow!: (l: { kind: string }[]) => void;
    lists.push(() => new Promise((resolve) => (slow = resolve)));
    lists.push(async () => []);
    const stop = availability.start();
    deviceChange();
    await vi.advanceTimersByTimeAsync(0);
    expect(availability.getSnapshot().blockingReason).toBe(voiceTexts.noMicrophone);
    slow([{ kind: "audioinput" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(availability.getSnapshot().microphonePresent).toBe(false);
    lists.push(() => Promise.reject(new Error("no devices")));
    focus();
    await vi.advanceTimersByTimeAsync(0);
    expect(availability.getSnapshot().microphonePresent).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(availability.getSnapshot().microphonePresent).toBe(true);
    state.visible = false;
    const before = enumerations();
    await vi.advanceTimersByTimeAsync(10000);
    expect(enumerations()).toBe(before);
    stop();
  });

  // The web view keeps the devices it found when its web process started.
  test.each([
    ["a server that came up after the page's first checks", [false, false, true], 1],
    ["a server there from the start (it has no microphone)", [true, true, true], 0],
    ["no server at all", [false, false, false], 0],
  ])("no microphone listed with %s: the page is loaded again as often as the table says", async (_, answers, restarts) => {
    vi.useFakeTimers();
    const host = new FakeVoiceHost();
    const present = [...answers];
    host.handlers.voice_sound_server_present = () => present.shift() ?? answers.at(-1);
    const { env } = environment();
    const none = async () => [];
    let stale = 0;
    const availability = new VoiceAvailability(host, { ...env, devices: { ...env.devices!, enumerateDevices: none } }, () => ((stale += 1), true));
    availability.start();
    for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(stale).toBe(restarts);
    expect(availability.getSnapshot().blockingReason).toBe(voiceTexts.noMicrophone);
  });

  test("a page busy when the late server is found is loaded again at a later check, once", async () => {
    vi.useFakeTimers();
    const host = new FakeVoiceHost();
    const present = [false];
    host.handlers.voice_sound_server_present = () => present.shift() ?? true;
    const { env } = environment();
    const answers = [false, false, true];
    let asked = 0;
    const availability = new VoiceAvailability(host, { ...env, devices: { ...env.devices!, enumerateDevices: async () => [] } }, () => {
      asked += 1;
      return answers.shift() ?? true;
    });
    availability.start();
    for (let i = 0; i < 6; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(asked).toBe(3);
  });
});

