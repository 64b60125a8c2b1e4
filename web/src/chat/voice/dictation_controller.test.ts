import { describe, expect, test } from "vitest";
import { DictationController, type DictationComposer, type Draft, type WithVoiceInput } from "./dictation_controller";
import { fakeAudio } from "./fake_audio";
import { FakeVoiceHost, pendingRun, settle } from "./fake_voice_host";
import { MicrophoneCapture } from "./microphone_capture";
import { VoiceSession } from "./voice_session";
import { voiceTexts } from "./voice_texts";

class FakeComposer implements DictationComposer {
  current: Draft = { text: "Hello  world", revision: 3 };
  where = "session-a:compose";
  caret: { start: number; end: number } | undefined = { start: 6, end: 6 };
  composing = false;
  shown = true;
  carets: number[] = [];
  destination = () => this.where;
  draft = () => this.current;
  selection = () => this.caret;
  isComposing = () => this.composing;
  isShown = () => this.shown;
  commit = (text: string, caret: number) => {
    this.current = { text, revision: this.current.revision + 1 };
    this.carets.push(caret);
  };
  type(text: string) {
    this.current = { text, revision: this.current.revision + 1 };
  }
}

// The back end's insertion rule, enough for these tests: a space on either side when needed.
function insert(args: Record<string, unknown>) {
  const anchor = args.anchor as { revision: number; startUtf16: number; endUtf16: number };
  const text = args.text as string;
  const voice = args.voiceText as string;
  const [start, end] = anchor.revision === args.revision ? [anchor.startUtf16, anchor.endUtf16] : [text.length, text.length];
  const before = text.slice(0, start);
  const after = text.slice(end);
  const lead = before && !before.endsWith(" ") ? " " : "";
  const trail = after && !after.startsWith(" ") ? " " : "";
  return { text: before + lead + voice + trail + after, caretUtf16: (before + lead + voice + trail).length };
}

function setup(withVoiceInput: WithVoiceInput = (task) => task(), audioStalled = () => false, replyRunning = () => false) {
  const host = new FakeVoiceHost();
  host.handlers.voice_insert = insert;
  host.handlers.voice_restart_page = () => null;
  const audio = fakeAudio();
  const composer = new FakeComposer();
  const controller = new DictationController(composer, {
    host,
    newSession: () => new VoiceSession(host, (callbacks) => new MicrophoneCapture(callbacks, audio.env)),
    withVoiceInput,
    audioStalled,
    replyRunning,
    restartingFor: (destination) => restartedFor.push(destination),
  });
  const restartedFor: string[] = [];
  const run = pendingRun(host);
  return { host, audio, composer, controller, run, restartedFor };
}

const snapshot = (phase: string, text: string, hypothesis = "", level = 0.25) => ({ type: "snapshot", phase, text, hypothesis, level });

describe("dictation", () => {
  test("preparing, listening with levels, a preview, and the final text at the caret", async () => {
    const { host, composer, controller, run } = setup();
    const done = controller.start();
    expect(controller.view).toEqual({ phase: "preparing", status: voiceTexts.preparing, levels: [] });
    expect(controller.busy).toBe(true);
    await settle();
    host.emit({ type: "progress", percent: 40, status: "Download queued" });
    expect(controller.view).toMatchObject({ phase: "preparing", percent: 40, status: "Download queued" });
    host.emit({ type: "capture", running: true });
    host.emit(snapshot("listening", "", "hello", 0.5));
    await settle();
    expect(controller.view).toMatchObject({ phase: "listening", status: voiceTexts.listening, levels: [0.5] });
    expect(controller.view?.preview).toEqual({ text: "Hello hello world", caretUtf16: 11 });
    expect(host.named("voice_insert")[0]).toEqual({
      anchor: { destination: "session-a:compose", revision: 3, startUtf16: 6, endUtf16: 6 },
      destination: "session-a:compose",
      revision: 3,
      text: "Hello  world",
      voiceText: "hello",
      composing: false,
    });
    // The same text asks for no second preview.
    host.emit(snapshot("countdown", "", "hello", 0.1));
    await settle();
    expect(host.named("voice_insert")).toHaveLength(1);
    expect(controller.view).toMatchObject({ phase: "countdown", status: voiceTexts.listening, levels: [0.5, 0.1] });
    run.answer({ text: "hello there", incomplete: false, warning: null });
    await done;
    expect(composer.current).toEqual({ text: "Hello hello there world", revision: 4 });
    expect(composer.carets).toEqual([17]);
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: undefined, busy: false });
  });

  test("levels keep the last 32; finishing is not undone by later snapshots", async () => {
    const { host, controller, run, audio } = setup();
    const done = controller.start();
    await settle();
    host.emit({ type: "capture", running: true });
    for (let i = 0; i < 40; i += 1) host.emit(snapshot("listening", "", "", i / 40));
    expect(controller.view?.levels).toHaveLength(32);
    expect(controller.view?.levels.at(-1)).toBe(39 / 40);
    await settle();
    controller.finish();
    expect(controller.view).toMatchObject({ phase: "finishing", status: voiceTexts.finishing });
    host.emit(snapshot("listening", "", ""));
    expect(controller.view?.phase).toBe("finishing");
    await settle();
    audio.node().emit({ flushed: true });
    await settle();
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: false }]);
    run.answer({ text: "", incomplete: false, warning: null });
    await done;
    expect(controller.error).toBe(voiceTexts.noSpeech);
  });

  test("discarding leaves the draft unchanged and stops with discard", async () => {
    const { host, composer, controller } = setup();
    const done = controller.start();
    await settle();
    host.emit({ type: "capture", running: true });
    host.emit(snapshot("listening", "hello", ""));
    await settle();
    expect(controller.view?.preview).toBeDefined();
    controller.cancel();
    expect(controller.view).toMatchObject({ phase: "cancelling", status: voiceTexts.cancelling, preview: undefined });
    await done;
    expect(composer.current).toEqual({ text: "Hello  world", revision: 3 });
    expect(host.named("voice_stop")).toContainEqual({ id: "session-1", discard: true });
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: undefined, busy: false });
  });

  test("only the person's Discard asks the program to remove what the speech download wrote", async () => {
    for (const [end, stop] of [
      ["discard", { id: "session-1", discard: true, removeDownload: true }],
      ["cancel", { id: "session-1", discard: true }],
    ] as const) {
      const { host, controller } = setup();
      const done = controller.start();
      await settle();
      host.emit({ type: "progress", percent: 12, status: "Downloading... 1.0 MB / 8.0 MB" });
      controller[end]();
      expect(controller.view).toMatchObject({ phase: "cancelling", status: voiceTexts.cancelling });
      await done;
      expect(host.named("voice_stop")[0]).toEqual(stop);
      expect(controller.getSnapshot()).toEqual({ view: undefined, error: undefined, busy: false });
    }
  });

  test("a new destination cancels the dictation and clears the error line", async () => {
    const { host, composer, controller, run } = setup();
    const done = controller.start();
    await settle();
    composer.where = "session-b:compose";
    controller.destinationChanged();
    run.answer({ text: "hello", incomplete: false, warning: null });
    await done;
    expect(composer.current.revision).toBe(3);
    expect(host.named("voice_stop")).toContainEqual({ id: "session-1", discard: true });
    expect(controller.error).toBeUndefined();
  });

  test("a draft changed during the dictation gets the text at its end, with no caret move when it changed again", async () => {
    const { composer, controller, run } = setup();
    const done = controller.start();
    await settle();
    composer.type("Hello  world!");
    run.answer({ text: "hello", incomplete: true, warning: "Microphone capture was interrupted." });
    await done;
    expect(composer.current).toEqual({ text: "Hello  world! hello", revision: 5 });
    // The words heard are kept, and the line says why the rest is missing.
    expect(controller.error).toBe(`Microphone capture was interrupted. ${voiceTexts.incomplete}`);
  });

  test("a recording cut short without a warning says only that part of it was transcribed", async () => {
    const { composer, controller, run } = setup();
    const done = controller.start();
    await settle();
    run.answer({ text: "hello", incomplete: true, warning: null });
    await done;
    expect(composer.current.text).toBe("Hello hello world");
    expect(controller.error).toBe(voiceTexts.incomplete);
  });

  test("failures show their message; cancellations show nothing", async () => {
    const failed = setup();
    const done = failed.controller.start();
    await settle();
    failed.run.refuse(Object.assign(new Error("Not enough memory for voice input. Close other apps and try again."), { name: "voice" }));
    await done;
    expect(failed.controller.error).toBe("Not enough memory for voice input. Close other apps and try again.");

    const cancelled = setup();
    const again = cancelled.controller.start();
    await settle();
    cancelled.run.refuse(Object.assign(new Error("Voice input cancelled"), { name: "cancelled" }));
    await again;
    expect(cancelled.controller.error).toBeUndefined();
  });

  test.each([
    ["network", "Failed to download vocab.txt: network: Couldn't connect to server",
      "The speech model could not be downloaded. Check your internet connection and try again. (Failed to download vocab.txt: network: Couldn't connect to server)"],
    ["size_mismatch", "Failed to download vocab.txt: size mismatch: expected 93939 bytes, got 5",
      "The speech model could not be downloaded. The downloaded file didn't have the expected size. Try again. (Failed to download vocab.txt: size mismatch: expected 93939 bytes, got 5)"],
    ["storage_full", "not enough storage space",
      "The speech model could not be downloaded. There isn't enough free disk space for it. Free up some space and try again. (not enough storage space)"],
    // Refused before it began: both figures, in the page's size format.
    ["storage_full", "not enough storage space: 672398211 bytes needed, 20971520 bytes free",
      "The speech model could not be downloaded. It needs 641 MB of free disk space, and 20 MB is free. Free up some space and try again."],
  ])("a speech-model download that failed (%s) says so, and the microphone starts it again", async (name, message, shown) => {
    const { controller, run, host } = setup();
    const done = controller.start();
    await settle();
    run.refuse(Object.assign(new Error(message), { name }));
    await done;
    expect(controller.error).toBe(shown);
    expect(controller.busy).toBe(false);
    pendingRun(host);
    void controller.start();
    await settle();
    expect(host.named("voice_run")).toHaveLength(2);
    expect(controller.error).toBeUndefined();
  });

  test("a page whose audio hung asks the window to load it again in a new web process, keeping the text", async () => {
    const { host, controller, restartedFor } = setup(undefined, () => true);
    await controller.start();
    expect(host.named("voice_create")).toEqual([]);
    expect(host.named("voice_restart_page")).toEqual([{ destination: "session-a:compose", text: "Hello  world" }]);
    expect(restartedFor).toEqual(["session-a:compose"]);
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: voiceTexts.restarting, busy: false });
  });

  test("a page whose audio hung keeps a reply being written: it says to press again once the reply is done and loads nothing", async () => {
    let replying = true;
    const { host, controller, restartedFor } = setup(undefined, () => true, () => replying);
    await controller.start();
    expect(host.named("voice_restart_page")).toEqual([]);
    expect(restartedFor).toEqual([]);
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: voiceTexts.restartWhileReplying, busy: false });
    replying = false;
    await controller.start();
    expect(host.named("voice_restart_page")).toHaveLength(1);
  });

  test("a page whose audio hung keeps an edit of a sent message: it says to end the edit first and loads nothing", async () => {
    const { host, composer, controller } = setup(undefined, () => true);
    composer.where = "session-a:message-3";
    await controller.start();
    expect(host.named("voice_restart_page")).toEqual([]);
    expect(host.named("voice_create")).toEqual([]);
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: voiceTexts.restartWhileEditing, busy: false });
  });

  test("nothing starts while a composition runs or a run is active; hidden before the capture cancels", async () => {
    const { composer, controller, host } = setup();
    composer.composing = true;
    await controller.start();
    expect(host.calls).toEqual([]);
    composer.composing = false;
    composer.caret = undefined;
    const done = controller.start();
    void controller.start();
    await settle();
    expect(host.named("voice_create")).toHaveLength(1);
    controller.pageHidden();
    await done;
    expect(host.named("voice_stop")).toContainEqual({ id: "session-1", discard: true });
  });

  test("hidden after the capture started finishes instead", async () => {
    const { host, controller, audio, run } = setup();
    const done = controller.start();
    await settle();
    host.emit({ type: "capture", running: true });
    await settle();
    controller.pageHidden();
    expect(controller.view?.phase).toBe("finishing");
    await settle();
    audio.node().emit({ flushed: true });
    await settle();
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: false }]);
    run.answer({ text: "hello", incomplete: false, warning: null });
    await done;
  });

  test("a dictation waiting for the model is cancelled before it starts", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { host, controller } = setup(async (task, signal) => {
      await gate;
      signal.throwIfAborted();
      return task();
    });
    const done = controller.start();
    controller.cancel();
    release();
    await done;
    expect(host.calls).toEqual([]);
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: undefined, busy: false });
  });
});
