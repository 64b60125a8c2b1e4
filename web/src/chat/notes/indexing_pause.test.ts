import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IndexingPause } from "./indexing_pause";

describe("indexing pause", () => {
  let chatBusy = false;
  let restores = 0;
  let restoreFailure: Error | undefined;
  let pause: IndexingPause;
  beforeEach(() => {
    vi.useFakeTimers();
    chatBusy = false;
    restores = 0;
    restoreFailure = undefined;
    pause = new IndexingPause({
      isChatBusy: () => chatBusy,
      restoreChatModel: async () => {
        restores += 1;
        if (restoreFailure) throw restoreFailure;
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  it("is not paused at start", () => {
    expect(pause.paused).toBe(false);
    expect(pause.isBusy()).toBe(false);
  });

  it("pauses during a dictation and resumes only after 30 s without activity once the last one ends", async () => {
    const changes = vi.fn();
    pause.subscribe(changes);
    pause.voiceOperationStarted();
    pause.voiceOperationStarted();
    expect(pause.paused).toBe(true);
    expect(pause.isBusy()).toBe(true);
    pause.voiceOperationEnded();
    await vi.advanceTimersByTimeAsync(60000);
    expect(pause.paused).toBe(true);
    pause.voiceOperationEnded();
    expect(pause.isBusy()).toBe(false);
    await vi.advanceTimersByTimeAsync(25000);
    pause.reportActivity();
    await vi.advanceTimersByTimeAsync(29999);
    expect(pause.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(pause.paused).toBe(false);
    expect(changes).toHaveBeenCalled();
  });

  it("follows the hub's running count of voice operations", async () => {
    pause.setVoiceOperations(2);
    expect(pause.voiceOperations).toBe(2);
    expect(pause.paused).toBe(true);
    pause.setVoiceOperations(1);
    expect(pause.timer.waiting).toBe(false);
    pause.setVoiceOperations(0);
    expect(pause.timer.waiting).toBe(true);
    await vi.advanceTimersByTimeAsync(30000);
    expect(pause.paused).toBe(false);
  });

  it("keeps waiting while a reply runs when the quiet period ends", async () => {
    pause.voiceOperationStarted();
    pause.voiceOperationEnded();
    chatBusy = true;
    await vi.advanceTimersByTimeAsync(30000);
    expect(pause.paused).toBe(true);
    chatBusy = false;
    pause.busyChanged();
    await vi.advanceTimersByTimeAsync(30000);
    expect(pause.paused).toBe(false);
  });

  it("resumes at once while the settings flow is open, and pauses and restores the model when it closes", async () => {
    pause.voiceOperationStarted();
    pause.voiceOperationEnded();
    pause.settingsFlowOpened();
    expect(pause.paused).toBe(false);
    pause.settingsFlowClosed();
    expect(pause.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(restores).toBe(1);
    expect(pause.timer.waiting).toBe(true);
    await vi.advanceTimersByTimeAsync(30000);
    expect(pause.paused).toBe(false);
  });

  it("does not resume for the settings flow while a dictation runs", () => {
    pause.voiceOperationStarted();
    pause.settingsFlowOpened();
    expect(pause.paused).toBe(true);
  });

  it("leaves the model alone when the flow opened again or the page is busy, and logs a failed restore", async () => {
    pause.settingsFlowOpened();
    pause.settingsFlowClosed();
    pause.settingsFlowOpened();
    await vi.advanceTimersByTimeAsync(0);
    expect(restores).toBe(0);
    expect(pause.paused).toBe(false);
    chatBusy = true;
    pause.settingsFlowClosed();
    await vi.advanceTimersByTimeAsync(0);
    expect(restores).toBe(0);
    chatBusy = false;
    restoreFailure = new Error("load failed");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    pause.settingsFlowOpened();
    pause.settingsFlowClosed();
    await vi.advanceTimersByTimeAsync(0);
    expect(restores).toBe(1);
    expect(errors.mock.calls.some(([line]) => String(line).includes("Failed to restore chat model after Notes"))).toBe(true);
    expect(pause.timer.waiting).toBe(true);
    errors.mockRestore();
  });
});
