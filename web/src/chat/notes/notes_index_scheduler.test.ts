import { describe, expect, it } from "vitest";
import { NotesIndexScheduler } from "./notes_index_scheduler";

describe("NotesIndexScheduler", () => {
  it("starts one job at a time and queues the rest in order", () => {
    const s = new NotesIndexScheduler();
    expect(s.requestIndex("a", false, false)).toBe("start");
    expect(s.activeCollectionId).toBe("a");
    expect(s.requestIndex("a", true, false)).toBe("ignored");
    expect(s.requestIndex("b", false, false)).toBe("queued");
    expect(s.requestIndex("c", false, true)).toBe("queued");
    expect(s.indexActivity("a", null)).toBe("starting");
    expect(s.indexActivity("b", null)).toBe("queued");
    expect(s.takeNextQueued(false)).toBeUndefined();
    expect(s.finishIndex("a")).toEqual({ clearedRemovalWait: false });
    expect(s.takeNextQueued(false)).toEqual(["b", false]);
    expect(s.indexActivity("b", null)).toBeUndefined();
  });

  it("asked to start a queued collection, leaves it queued", () => {
    const s = new NotesIndexScheduler();
    s.queueIndex("a", false);
    expect(s.requestIndex("a", false, false)).toBe("queued");
    expect(s.activeCollectionId).toBeNull();
  });

  it("keeps a manual flag once given and prefers manual entries", () => {
    const s = new NotesIndexScheduler();
    s.queueIndex("a", false);
    s.queueIndex("b", true);
    s.queueIndex("b", false);
    s.queueIndex("c", true);
    expect(s.isManualUpdateRequested("b")).toBe(true);
    expect(s.isManualUpdateRequested("a")).toBe(false);
    expect(s.takeNextQueued(false)).toEqual(["b", true]);
    expect(s.takeNextQueued(false)).toEqual(["c", true]);
    expect(s.takeNextQueued(false)).toEqual(["a", false]);
    expect(s.takeNextQueued(false)).toBeUndefined();
  });

  it.each([
    { blockAutomatic: true, blockManual: true, next: undefined },
    { blockAutomatic: true, blockManual: false, next: ["m", true] },
    { blockAutomatic: false, blockManual: true, next: ["a", false] },
  ])("takes what is not blocked (automatic $blockAutomatic, manual $blockManual)", ({ blockAutomatic, blockManual, next }) => {
    const s = new NotesIndexScheduler();
    s.queueIndex("a", false);
    s.queueIndex("m", true);
    expect(s.takeNextQueued(blockAutomatic, blockManual)).toEqual(next);
  });

  it("blocks manual entries like automatic ones unless told otherwise", () => {
    const s = new NotesIndexScheduler();
    s.queueIndex("m", true);
    expect(s.takeNextQueued(true)).toBeUndefined();
    expect(s.takeNextQueued(false)).toEqual(["m", true]);
  });

  it("does not retry a failed collection automatically until a newer update arrives", () => {
    const s = new NotesIndexScheduler();
    s.requestIndex("a", false, false);
    s.queueIndex("a", false);
    s.failIndex("a", 100);
    s.finishIndex("a");
    expect(s.indexActivity("a", 100)).toBe("failed");
    expect(s.hasNewerUpdate("a", 100)).toBe(false);
    expect(s.hasNewerUpdate("a", null)).toBe(false);
    expect(s.takeNextQueued(false)).toBeUndefined();
    expect(s.ensureIndex("a", false, 100)).toBe("ignored");
    expect(s.hasNewerUpdate("a", 200)).toBe(true);
    expect(s.indexActivity("a", 200)).toBeUndefined();
    expect(s.ensureIndex("a", false, 200)).toBe("start");
    expect(s.indexActivity("a", 200)).toBe("starting");
  });

  it("forgets a failure when asked by hand or queued", () => {
    const s = new NotesIndexScheduler();
    s.failIndex("a", null);
    expect(s.requestIndex("a", true, false)).toBe("start");
    s.finishIndex("a");
    s.failIndex("b", null);
    s.queueIndex("b", false);
    expect(s.indexActivity("b", null)).toBe("queued");
  });

  it("queues an automatic run while deferred or while anything is queued, and ignores a queued one", () => {
    const s = new NotesIndexScheduler();
    expect(s.ensureIndex("a", true, null)).toBe("queued");
    expect(s.ensureIndex("a", false, null)).toBe("ignored");
    expect(s.ensureIndex("b", false, null)).toBe("queued");
    const t = new NotesIndexScheduler();
    expect(t.ensureIndex("a", false, null)).toBe("start");
  });

  it("discards only automatic queued entries", () => {
    const s = new NotesIndexScheduler();
    s.queueIndex("a", false);
    s.queueIndex("m", true);
    expect(s.discardQueuedAutomaticIndex("a")).toBe(true);
    expect(s.discardQueuedAutomaticIndex("m")).toBe(false);
    expect(s.discardQueuedAutomaticIndex("x")).toBe(false);
    expect(s.indexActivity("a", null)).toBeUndefined();
    expect(s.isManualUpdateRequested("m")).toBe(true);
  });

  it("makes a removal of the running collection wait, and lets others through with their queued flag", () => {
    const s = new NotesIndexScheduler();
    s.requestIndex("a", false, false);
    s.queueIndex("b", true);
    expect(s.beginRemoval("a")).toEqual({ kind: "wait" });
    expect(s.isRemoving("a")).toBe(false);
    expect(s.beginRemoval("b")).toEqual({ kind: "start", queuedForce: true });
    expect(s.beginRemoval("c")).toEqual({ kind: "start", queuedForce: undefined });
    expect(s.isRemoving("b")).toBe(true);
    expect(s.requestIndex("b", true, false)).toBe("ignored");
    s.queueIndex("b", true);
    expect(s.indexActivity("b", null)).toBeUndefined();
    expect(s.canContinueIndex("a")).toBe(true);
    expect(s.finishIndex("a")).toEqual({ clearedRemovalWait: true });
    expect(s.finishIndex("a")).toEqual({ clearedRemovalWait: false });
    s.cancelRemoval("b");
    expect(s.isRemoving("b")).toBe(false);
    s.failIndex("c", 1);
    s.finishRemoval("c");
    expect(s.isRemoving("c")).toBe(false);
    expect(s.indexActivity("c", 1)).toBeUndefined();
  });

  it("stops a job from continuing once its collection is being removed", () => {
    const s = new NotesIndexScheduler();
    s.requestIndex("a", false, false);
    expect(s.canContinueIndex("a")).toBe(true);
    expect(s.canContinueIndex("b")).toBe(false);
    // A removal that started before the run (the page's race) keeps it from going on.
    const t = new NotesIndexScheduler();
    t.beginRemoval("a");
    expect(t.requestIndex("a", false, false)).toBe("ignored");
  });

  it("keeps refreshes current until a newer one or a mutation", () => {
    const s = new NotesIndexScheduler();
    const first = s.beginRefresh();
    const snapshot = s.refreshMutationSnapshot();
    expect(s.canApplyRefresh(first, snapshot)).toBe(true);
    s.markMutation();
    expect(s.isRefreshCurrent(first)).toBe(true);
    expect(s.canApplyRefresh(first, snapshot)).toBe(false);
    const second = s.beginRefresh();
    expect(s.isRefreshCurrent(first)).toBe(false);
    s.cancelRefreshes();
    expect(s.isRefreshCurrent(second)).toBe(false);
  });

  it("answers nothing once disposed, until activated again", () => {
    const s = new NotesIndexScheduler();
    s.requestIndex("a", false, false);
    s.queueIndex("b", false);
    s.failIndex("c", null);
    const request = s.beginRefresh();
    s.dispose();
    expect(s.hasActiveJobs()).toBe(false);
    expect(s.isRefreshCurrent(request)).toBe(false);
    expect(s.requestIndex("b", false, false)).toBe("ignored");
    s.queueIndex("b", false);
    expect(s.takeNextQueued(false)).toBeUndefined();
    expect(s.isRefreshCurrent(s.beginRefresh())).toBe(false);
    s.activate();
    expect(s.indexActivity("c", null)).toBeUndefined();
    expect(s.requestIndex("b", false, false)).toBe("start");
    expect(s.hasActiveJobs()).toBe(true);
  });
});
