import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newNamedError } from "../../logging/named_error";
import { ModelManager } from "../model/model_manager";
import type { ModelHost } from "../model/engine";
import { NotesCollectionsController, type NotesHost } from "./notes_collections_controller";
import type { NotesCollectionView } from "./notes_view";

const view = (id: string, over: Partial<NotesCollectionView> = {}): NotesCollectionView => ({
  id,
  label: `Folder ${id}`,
  status: "ready",
  indexedDocumentCount: 3,
  lastUpdatedAtMs: 1000,
  lastError: null,
  watcherError: null,
  updateDueAtMs: null,
  ...over,
});

interface IndexCall {
  args: { collectionId: string; force: boolean; retrievalEpoch: unknown };
  answer(collection: NotesCollectionView, needsRerun?: boolean): void;
  fail(error: Error): void;
}

// The notes and model commands in memory; index calls wait until the test answers them.
function fakeBackend(initial: NotesCollectionView[] = []) {
  const collections = new Map(initial.map((c) => [c.id, c]));
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const indexCalls: IndexCall[] = [];
  const listeners = new Set<(payload: unknown) => void>();
  let picked: string | null = "/home/me/Notes";
  let listFailure: Error | undefined;
  let retrievalEpoch = 7;
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    notes_list_collections: () => {
      if (listFailure) throw listFailure;
      return [...collections.values()];
    },
    notes_add_collection: (args) => {
      const id = `c-${String(args.sourceRoot).split("/").pop()}`;
      if (collections.has(id)) throw newNamedError("duplicate", "Folder is already registered");
      const added = view(id, { status: "pending", indexedDocumentCount: 0, lastUpdatedAtMs: null });
      collections.set(id, added);
      return added;
    },
    notes_remove_collection: (args) => {
      collections.delete(String(args.collectionId));
      return null;
    },
    notes_index_collection: (args) =>
      new Promise((resolve, reject) => {
        indexCalls.push({
          args: args as IndexCall["args"],
          answer: (collection, needsRerun = false) => {
            collections.set(collection.id, collection);
            resolve({ collection, needsRerun });
          },
          fail: reject,
        });
      }),
    llm_retrieval_epoch: () => retrievalEpoch,
    llm_model_state_epoch: () => 1,
    llm_cancel: () => null,
  };
  const host: NotesHost & ModelHost = {
    async call(command, args) {
      calls.push({ command, args });
      await Promise.resolve();
      const handler = handlers[command];
      if (!handler) throw new Error(`unexpected ${command}`);
      return handler(args);
    },
    async listen(_event, handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    pickFolder: async () => picked,
  };
  return {
    host,
    calls,
    indexCalls,
    collections,
    emit: (payload: unknown) => listeners.forEach((l) => l(payload)),
    listenerCount: () => listeners.size,
    pick: (path: string | null) => (picked = path),
    failList: (e: Error | undefined) => (listFailure = e),
    nextEpoch: () => (retrievalEpoch += 1),
    sent: (command: string) => calls.filter((c) => c.command === command),
  };
}

// A page around the controller: its busy, pause and model readiness, and the confirm dialog.
function setUp(initial: NotesCollectionView[] = []) {
  const backend = fakeBackend(initial);
  const manager = new ModelManager(backend.host);
  const page = { busy: false, paused: false, modelReady: true, confirm: true, cancelled: 0 };
  const controller = new NotesCollectionsController(backend.host, manager, {
    isBusy: () => page.busy,
    isPaused: () => page.paused,
    modelReady: () => page.modelReady,
    cancelIndexing: async () => void (page.cancelled += 1),
    confirmRemoval: (_label, action) => {
      if (page.confirm) action();
    },
  });
  const shown = (id: string) => controller.getSnapshot().collections.find((c) => c.id === id);
  return { backend, manager, page, controller, shown };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("notes collections controller", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("loads the list, follows changes of known collections and refreshes once more after subscribing", async () => {
    const { backend, controller, shown } = setUp([view("a")]);
    const states: boolean[] = [];
    controller.subscribe(() => states.push(controller.getSnapshot().loading));
    controller.start();
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ loading: false, loaded: true, error: undefined, failed: false });
    expect(backend.sent("notes_list_collections")).toHaveLength(2);
    expect(states).toContain(true);
    backend.emit(view("a", { status: "indexing", indexingProgress: 40 }));
    backend.emit(view("zzz"));
    backend.emit({ nonsense: true });
    expect(shown("a")).toMatchObject({ status: "indexing", indexingProgress: 40 });
    expect(controller.getSnapshot().collections.map((c) => c.id)).toEqual(["a"]);
    controller.stop();
    expect(backend.listenerCount()).toBe(0);
  });

  it("asks again when the page changed the list during a refresh", async () => {
    const { backend, controller } = setUp();
    await controller.refresh();
    const refreshing = controller.refresh();
    controller.scheduler.markMutation();
    expect(await refreshing).toBe(true);
    expect(backend.sent("notes_list_collections")).toHaveLength(3);
  });

  it("reports a failed load in words, counts it as failed, and loads again on retry", async () => {
    const { backend, controller } = setUp([view("a")]);
    backend.failList(new Error(""));
    controller.start();
    await settle();
    expect(controller.getSnapshot()).toMatchObject({
      loaded: false,
      failed: true,
      error: "Your Notes could not be updated. Please try again.",
    });
    backend.failList(undefined);
    controller.retry();
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ loaded: true, failed: false, error: undefined });
    expect(controller.getSnapshot().collections).toHaveLength(1);
  });

  it("adds a folder, switches it on, indexes it, and refuses the same folder twice", async () => {
    const { backend, controller, shown } = setUp();
    controller.start();
    await settle();
    const added: [string, boolean][] = [];
    await controller.addFolder((c, isNew) => added.push([c.id, isNew]));
    await settle();
    expect(backend.sent("notes_add_collection")[0]!.args).toEqual({ sourceRoot: "/home/me/Notes" });
    expect(added).toEqual([["c-Notes", true]]);
    expect(shown("c-Notes")?.activity).toBe("starting");
    expect(backend.indexCalls).toHaveLength(1);
    expect(backend.indexCalls[0]!.args).toEqual({ collectionId: "c-Notes", force: false, retrievalEpoch: 7 });
    backend.indexCalls[0]!.answer(view("c-Notes", { indexedDocumentCount: 200 }));
    await settle();
    expect(shown("c-Notes")).toMatchObject({ status: "ready", indexedDocumentCount: 200, activity: undefined });

    await controller.addFolder();
    expect(controller.getSnapshot().error).toBe("That folder is already in Your Notes.");
    backend.pick(null);
    await controller.addFolder();
    expect(controller.getSnapshot().error).toBeUndefined();
    expect(backend.sent("notes_add_collection")).toHaveLength(2);
  });

  it("keeps indexing while the back end asks for reruns, forcing only the first call", async () => {
    const { backend, controller, shown } = setUp([view("a")]);
    controller.start();
    await settle();
    void controller.runIndex("a", true);
    await settle();
    backend.indexCalls[0]!.answer(view("a", { status: "indexing", indexingProgress: 50 }), true);
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(25);
    expect(backend.indexCalls[1]!.args.force).toBe(false);
    backend.indexCalls[1]!.answer(view("a", { indexedDocumentCount: 9 }));
    await settle();
    expect(backend.indexCalls).toHaveLength(2);
    expect(shown("a")).toMatchObject({ indexedDocumentCount: 9, activity: undefined });
    expect(controller.scheduler.hasActiveJobs()).toBe(false);
  });

  it("runs inside the model's exclusive queue, after the work queued before it", async () => {
    const { backend, manager, controller } = setUp([view("a")]);
    controller.start();
    await settle();
    let release!: () => void;
    void manager.queue.run(() => new Promise<void>((done) => (release = done)));
    void controller.runIndex("a", true);
    await settle();
    expect(backend.indexCalls).toHaveLength(0);
    release();
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
  });

  it("re-queues a job after its current call when a reply starts, and runs it again once idle", async () => {
    const { backend, controller, page, shown } = setUp([view("a")]);
    controller.start();
    await settle();
    void controller.runIndex("a");
    await settle();
    page.busy = true;
    controller.inputsChanged();
    backend.indexCalls[0]!.answer(view("a", { status: "indexing", indexingProgress: 30 }), true);
    await vi.advanceTimersByTimeAsync(25);
    expect(backend.indexCalls).toHaveLength(1);
    expect(controller.scheduler.hasActiveJobs()).toBe(false);
    backend.emit(view("a", { status: "pending", indexingProgress: 30 }));
    expect(shown("a")?.activity).toBe("waitingForGeneration");
    page.busy = false;
    controller.inputsChanged();
    await settle();
    expect(backend.indexCalls).toHaveLength(2);
    expect(backend.indexCalls[1]!.args.force).toBe(false);
  });

  it("explains what a new folder waits for: the model, the reply, the quiet chat", async () => {
    const { controller, page, shown } = setUp();
    controller.start();
    await settle();
    page.modelReady = false;
    await controller.addFolder();
    await settle();
    expect(shown("c-Notes")?.activity).toBe("waitingForModel");
    page.modelReady = true;
    page.busy = true;
    controller.inputsChanged();
    expect(shown("c-Notes")?.activity).toBe("waitingForGeneration");
    page.busy = false;
    page.paused = true;
    controller.inputsChanged();
    expect(shown("c-Notes")?.activity).toBe("waitingForChat");
  });

  it("waits for the pause to end before an automatic run, but not for a forced one", async () => {
    const { backend, controller, page } = setUp([view("a"), view("b")]);
    page.paused = true;
    controller.start();
    await settle();
    void controller.runIndex("a");
    await settle();
    expect(backend.indexCalls).toHaveLength(0);
    void controller.runIndex("b", true);
    await settle();
    expect(backend.indexCalls.map((c) => c.args.collectionId)).toEqual(["b"]);
    backend.indexCalls[0]!.answer(view("b"));
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
    page.paused = false;
    controller.inputsChanged();
    await settle();
    expect(backend.indexCalls.map((c) => c.args.collectionId)).toEqual(["b", "a"]);
  });

  it("runs a manual update next, before queued automatic ones, and says it is queued", async () => {
    const { backend, controller, shown } = setUp([view("a"), view("b"), view("c")]);
    controller.start();
    await settle();
    void controller.runIndex("a");
    await settle();
    void controller.runIndex("b");
    void controller.runIndex("c", true);
    await settle();
    expect(shown("c")?.activity).toBe("updateRequested");
    backend.indexCalls[0]!.answer(view("a"));
    await settle();
    expect(backend.indexCalls.map((c) => [c.args.collectionId, c.args.force])).toEqual([
      ["a", false],
      ["c", true],
    ]);
    backend.indexCalls[1]!.answer(view("c"));
    await settle();
    expect(backend.indexCalls[2]!.args).toMatchObject({ collectionId: "b", force: false });
  });

  it("runs a collection at its due time, and says so meanwhile", async () => {
    const { backend, controller, shown } = setUp([view("a")]);
    controller.start();
    await settle();
    backend.emit(view("a", { updateDueAtMs: Date.now() + 300000 }));
    expect(shown("a")?.activity).toBe("updateScheduled");
    await vi.advanceTimersByTimeAsync(299000);
    expect(backend.indexCalls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.indexCalls).toHaveLength(1);
    expect(backend.indexCalls[0]!.args.force).toBe(false);
  });

  it("runs a collection never indexed at once, and drops a not-yet-due answer quietly", async () => {
    const { backend, controller, shown } = setUp([view("a", { status: "pending", lastUpdatedAtMs: null, indexedDocumentCount: 0 })]);
    controller.start();
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
    backend.indexCalls[0]!.fail(newNamedError("not_due", "Notes update is waiting for the quiet period"));
    await settle();
    expect(controller.getSnapshot().error).toBeUndefined();
    expect(shown("a")?.activity).not.toBe("failed");
  });

  it("remembers a failure until a newer update is due, and tries again at once on request", async () => {
    const { backend, controller, shown } = setUp([view("a", { updateDueAtMs: 5 })]);
    controller.start();
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
    backend.collections.set("a", view("a", { status: "error", lastError: "disk full", updateDueAtMs: 5 }));
    backend.indexCalls[0]!.fail(newNamedError("collection_too_large", "too many"));
    await settle();
    expect(controller.getSnapshot().error).toBe("This folder contains too many notes to index.");
    expect(shown("a")?.activity).toBe("failed");
    // The same stamp again: not retried.
    backend.emit(view("a", { status: "error", lastError: "disk full", updateDueAtMs: 5 }));
    await vi.advanceTimersByTimeAsync(60000);
    expect(backend.indexCalls).toHaveLength(1);
    // "Try again".
    void controller.runIndex("a", true);
    await settle();
    expect(backend.indexCalls[1]!.args.force).toBe(true);
    expect(controller.getSnapshot().error).toBeUndefined();
    backend.indexCalls[1]!.fail(newNamedError("io", "The notes folder could not be read"));
    await settle();
    expect(controller.getSnapshot().error).toBe("The notes folder could not be read");
    // A newer update from the back end clears the error and runs again when due.
    backend.emit(view("a", { status: "error", lastError: "disk full", updateDueAtMs: Date.now() + 10 }));
    expect(controller.getSnapshot().error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10);
    expect(backend.indexCalls).toHaveLength(3);
  });

  it("queues a cancelled run again", async () => {
    const { backend, controller, page } = setUp([view("a")]);
    controller.start();
    await settle();
    page.busy = true;
    void controller.runIndex("a", true);
    await settle();
    expect(backend.indexCalls).toHaveLength(0);
    page.busy = false;
    controller.inputsChanged();
    await settle();
    backend.indexCalls[0]!.fail(newNamedError("cancelled", "Notes indexing was cancelled"));
    page.busy = true;
    await settle();
    expect(controller.getSnapshot().collections[0]!.activity).toBe("updateRequested");
    page.busy = false;
    controller.inputsChanged();
    await settle();
    expect(backend.indexCalls.map((c) => c.args.force)).toEqual([true, true]);
  });

  it("leaves an unavailable folder alone unless forced", async () => {
    const { backend, controller } = setUp([view("a", { status: "unavailable", updateDueAtMs: 1 })]);
    controller.start();
    await settle();
    await controller.runIndex("a");
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.indexCalls).toHaveLength(0);
    void controller.runIndex("a", true);
    await settle();
    expect(backend.indexCalls).toHaveLength(1);
    backend.indexCalls[0]!.fail(newNamedError("unavailable", "Notes folder is unavailable"));
    await settle();
    expect(controller.getSnapshot().error).toBe("That folder is unavailable. Check its location and permissions.");
  });

  it("makes a removal during indexing wait and removes nothing; removes an idle folder after asking", async () => {
    const { backend, controller, page } = setUp([view("a"), view("b")]);
    controller.start();
    await settle();
    void controller.runIndex("a");
    await settle();
    controller.removeCollection("a", "Folder a");
    await settle();
    expect(controller.getSnapshot().error).toBe("Wait for indexing to finish, then remove this folder.");
    expect(backend.sent("notes_remove_collection")).toHaveLength(0);
    backend.indexCalls[0]!.answer(view("a"));
    await settle();
    expect(controller.getSnapshot().error).toBeUndefined();
    page.confirm = false;
    controller.removeCollection("a", "Folder a");
    await settle();
    expect(backend.sent("notes_remove_collection")).toHaveLength(0);
    page.confirm = true;
    controller.removeCollection("a", "Folder a");
    await settle();
    expect(backend.sent("notes_remove_collection")[0]!.args).toEqual({ collectionId: "a" });
    expect(controller.getSnapshot().collections.map((c) => c.id)).toEqual(["b"]);
  });

  it("puts a queued collection back when its removal fails", async () => {
    const { backend, controller } = setUp([view("a"), view("b")]);
    controller.start();
    await settle();
    void controller.runIndex("a");
    void controller.runIndex("b", true);
    await settle();
    const original = backend.host.call;
    backend.host.call = async (command, args) => {
      if (command === "notes_remove_collection") throw newNamedError("io", "The notes index could not be removed");
      return original(command, args);
    };
    controller.removeCollection("b", "Folder b");
    await settle();
    expect(controller.getSnapshot().error).toBe("The notes index could not be removed");
    expect(controller.getSnapshot().collections.find((c) => c.id === "b")?.activity).toBe("updateRequested");
  });

  it("cancels a running job when it goes away", async () => {
    const { controller, page } = setUp([view("a")]);
    controller.start();
    await settle();
    void controller.runIndex("a");
    await settle();
    controller.stop();
    expect(page.cancelled).toBe(1);
    expect(controller.scheduler.hasActiveJobs()).toBe(false);
  });
});
