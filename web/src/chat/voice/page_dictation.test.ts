// @vitest-environment happy-dom
// The page's dictation wired to a real composer API and activity hub; the web view here has no
// audio worklets, which is itself one of the failures the page must show.
import { afterEach, describe, expect, test, vi } from "vitest";
import { createComposerApi } from "../composer/composer_api";
import { createPageActivity } from "../frame/page_activity";
import type { PageServices } from "../frame/page_services";
import { createStore } from "../frame/store";
import { idleTurnState } from "../turn/turn_controller";
import { FakeVoiceHost, settle } from "./fake_voice_host";
import { pageDictation, startPageDictation } from "./page_dictation";
import { voiceTexts } from "./voice_texts";

function setup(kept?: { destination: string; text: string }, turnBusy = () => false) {
  const host = new FakeVoiceHost();
  // As the program: the window's kept text, answered once for its destination.
  host.handlers.voice_take_kept_draft = (args) => {
    if (!kept || args.destination !== kept.destination) return null;
    const text = kept.text;
    kept = undefined;
    return text;
  };
  const activity = createPageActivity();
  const voiceCounts: number[] = [];
  activity.subscribe((e) => e.kind === "voice" && voiceCounts.push(e.running));
  const composer = createComposerApi();
  const models = {
    cancelGeneration: async () => {},
    withVoiceInput: <T,>(task: () => Promise<T>) => task(),
  };
  const turn = createStore(idleTurnState);
  const page = { inShell: true, composer, activity, models, turnBusy, turn } as unknown as PageServices;
  const stop = startPageDictation(page, host);
  const { controller, availability, composerShown } = pageDictation(page, host);
  const gone = composerShown();
  return { host, composer, controller, availability, voiceCounts, stop, gone, turn };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the page's dictation", () => {
  // A web view with capture whose device list, read when its web process started, has no microphone.
  function stubCaptureWithoutMicrophone() {
    vi.stubGlobal("navigator", {
      mediaDevices: {
        enumerateDevices: async () => [],
        getUserMedia: async () => Promise.reject(new Error("no microphone")),
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      },
    });
    vi.stubGlobal("AudioContext", class { get audioWorklet() { return {}; } });
    vi.stubGlobal("AudioWorkletNode", class {});
  }

  test("a sound server that came up late loads the page again only once no reply is being written or sent, composition typed, sent message edited or dialog open", async () => {
    vi.useFakeTimers();
    stubCaptureWithoutMicrophone();
    let replying = true;
    const { host, composer, availability, turn } = setup(undefined, () => replying);
    const present = [false];
    host.handlers.voice_sound_server_present = () => present.shift() ?? true;
    host.handlers.voice_restart_page = () => null;
    composer.typed("Half a question");
    const stopFollowing = availability.start();
    for (let i = 0; i < 3; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    replying = false;
    // The message sent is still being stored: its text is in neither the field nor the chat.
    turn.patch({ isPreparingMessage: true });
    for (let i = 0; i < 2; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    turn.patch({ isPreparingMessage: false });
    // A task half typed in the To Do editor, then a dialog with nothing typed.
    document.body.innerHTML = '<div role="presentation"><input aria-label="Task" value="Call the dentist about"></div><textarea aria-label="Message">Half a question</textarea>';
    for (let i = 0; i < 2; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    document.body.innerHTML = '<div role="dialog"><input type="checkbox"></div>';
    for (let i = 0; i < 2; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    // The message field and the hidden copy that sizes it hold the draft, which is kept.
    document.body.innerHTML = '<textarea aria-label="Message">Half a question</textarea><textarea aria-hidden="true" readonly tabindex="-1">Half a question</textarea>';
    composer.setComposing(true);
    for (let i = 0; i < 2; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    composer.setComposing(false);
    // Editing a sent message: the new page would not be editing it.
    composer.setDestination("draft:message-3");
    for (let i = 0; i < 2; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([]);
    composer.setDestination("draft:compose");
    for (let i = 0; i < 3; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("voice_restart_page")).toEqual([{ destination: "draft:compose", text: "Half a question" }]);
    stopFollowing();
  });

  test("a press of the microphone that needed a new page: the new page says to press again once it writes where the press was", async () => {
    sessionStorage.setItem("avno.voice.pressAgain", "session-a:compose");
    const again = setup();
    expect(again.controller.error).toBeUndefined();
    again.composer.setDestination("session-a:compose");
    expect(again.controller.error).toBe(voiceTexts.pressAgain);
    expect(sessionStorage.getItem("avno.voice.pressAgain")).toBeNull();
  });

  test("shows its failure, counts the voice operation, and a new destination clears the error", async () => {
    const { composer, controller, voiceCounts, host } = setup();
    composer.typed("Draft");
    await controller.start();
    expect(controller.error).toBe(voiceTexts.unsupported);
    expect(voiceCounts).toEqual([1, 0]);
    expect(host.named("voice_stop")).toEqual([{ id: "session-1", discard: true }]);
    expect(composer.view.get()).toBeUndefined();
    composer.setDestination("session-2:compose");
    expect(controller.error).toBeUndefined();
  });

  test("the composer shows the dictation read-only with Escape cancelling it; page text replacements cancel too", async () => {
    const { composer, controller, host } = setup();
    let create!: (id: string) => void;
    host.handlers.voice_create = () => new Promise((resolve) => (create = resolve));
    composer.typed("Draft");
    const done = controller.start();
    await settle();
    expect(composer.view.get()).toMatchObject({ text: "Draft", caretUtf16: 5 });
    composer.view.get()!.onEscape!();
    create("session-1");
    await done;
    expect(composer.view.get()).toBeUndefined();
    expect(composer.draft.get().text).toBe("Draft");
    expect(host.named("voice_stop")).toContainEqual({ id: "session-1", discard: true });

    host.handlers.voice_create = () => new Promise((resolve) => (create = resolve));
    const again = controller.start();
    await settle();
    composer.setText("");
    expect(controller.view?.phase).toBe("cancelling");
    create("session-1");
    await again;
    expect(controller.busy).toBe(false);
  });

  test("the text kept when the window loaded the page again returns once the composer writes where it was kept", async () => {
    const { composer, host } = setup({ destination: "session-7:compose", text: "Unplugged: hello hello" });
    await settle();
    expect(composer.draft.get().text).toBe("");
    composer.setDestination("session-7:compose");
    await settle();
    expect(composer.draft.get().text).toBe("Unplugged: hello hello");
    expect(host.named("voice_take_kept_draft")).toEqual([{ destination: "draft:compose" }, { destination: "session-7:compose" }]);
    // Taken once: later destinations ask no more.
    composer.setDestination("session-8:compose");
    await settle();
    expect(host.named("voice_take_kept_draft")).toHaveLength(2);
  });

  test("text typed before the kept text arrives is not replaced", async () => {
    const { composer } = setup({ destination: "draft:compose", text: "kept" });
    composer.typed("typed first");
    await settle();
    expect(composer.draft.get().text).toBe("typed first");
  });

  test("the composer going away cancels the dictation", async () => {
    const { controller, host, gone } = setup();
    let create!: (id: string) => void;
    host.handlers.voice_create = () => new Promise((resolve) => (create = resolve));
    const done = controller.start();
    await settle();
    gone();
    expect(controller.view?.phase).toBe("cancelling");
    create("session-1");
    await done;
    expect(controller.getSnapshot()).toEqual({ view: undefined, error: undefined, busy: false });
  });
});
