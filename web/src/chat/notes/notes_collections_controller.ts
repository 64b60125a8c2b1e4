// The page's side of Your Notes: loading and following the collections, adding and removing
// folders, and deciding when each collection indexes. Index runs borrow the model through the
// model manager's exclusive queue, so they never overlap a reply, a title, a dictation or a
// model load. Plain TypeScript: views read `snapshot` through `subscribe`.
import type { JsonCommand } from "../../shell/command_map";
import { log } from "../../logging/log";
import { collectionActivity } from "./collection_activity";
import { pageTimers, type ResumeTimers } from "./indexing_resume_timer";
import { NotesIndexScheduler } from "./notes_index_scheduler";
import { notesErrorText, removalWaitText, type CollectionActivity } from "./notes_texts";
import { readCollection, readCollections, readIndexOutcome, type NotesCollectionView } from "./notes_view";

export interface NotesHost {
  call(command: JsonCommand, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  pickFolder(): Promise<string | null>;
}

export interface NotesModelProvider {
  withKnowledgeRetrieval<T>(task: (retrievalEpoch: unknown) => Promise<T>, isCurrent: () => boolean): Promise<T>;
}

export interface NotesInputs {
  // A send, a reply, a title or a dictation runs (read at the moment of asking).
  isBusy(): boolean;
  isPaused(): boolean;
  modelReady(): boolean;
  cancelIndexing(): Promise<void>;
  confirmRemoval(label: string, action: () => void): void;
}

export interface NotesClock extends ResumeTimers {
  now(): number;
}

export const pageClock: NotesClock = { ...pageTimers, now: () => Date.now() };

export interface ShownCollection extends NotesCollectionView {
  activity: CollectionActivity | undefined;
}

export interface NotesSnapshot {
  collections: ShownCollection[];
  loading: boolean;
  loaded: boolean;
  // The subscription error, else the refresh error, else the index error.
  error: string | undefined;
  // The list could not be loaded (the sources are then not ready either).
  failed: boolean;
}

interface IndexError {
  message: string;
  indexCollectionId?: string;
}

const rerunGapMs = 25;
// Timers cannot wait longer than this; a later due time is checked again when it passes.
const longestTimerMs = 2 ** 31 - 1;

export class NotesCollectionsController {
  readonly scheduler = new NotesIndexScheduler();
  #collections: NotesCollectionView[] = [];
  #loading = false;
  #loaded = false;
  #indexError: IndexError | undefined;
  #refreshError: string | undefined;
  #subscriptionError: string | undefined;
  #following = 0;
  #unlisten: (() => void) | undefined;
  #dueTimers = new Map<string, unknown>();
  #evaluationQueued = false;
  #listeners = new Set<() => void>();
  #snapshot: NotesSnapshot | undefined;

  constructor(
    private readonly host: NotesHost,
    private readonly models: NotesModelProvider,
    private readonly inputs: NotesInputs,
    private readonly clock: NotesClock = pageClock,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): NotesSnapshot => {
    this.#snapshot ??= this.#buildSnapshot();
    return this.#snapshot;
  };

  collection(id: string): NotesCollectionView | undefined {
    return this.#collections.find((c) => c.id === id);
  }

  // Starts following the back end (again after `stop`).
  start(): void {
    this.scheduler.activate();
    void this.#follow();
  }

  // Leaving: refreshes and the subscription end, a running job is cancelled.
  stop(): void {
    this.#following += 1;
    this.scheduler.cancelRefreshes();
    this.#unlisten?.();
    this.#unlisten = undefined;
    for (const timer of this.#dueTimers.values()) this.clock.clearTimeout(timer);
    this.#dueTimers.clear();
    if (this.scheduler.hasActiveJobs()) {
      this.inputs.cancelIndexing().catch((e: unknown) => log.error("Failed to cancel Notes indexing", e));
    }
    this.scheduler.dispose();
  }

  // The model readiness, the busy state or the pause changed.
  inputsChanged(): void {
    this.#replaceDueTimers();
    this.#changed();
  }

  retry(): void {
    this.#indexError = undefined;
    this.#emit();
    void this.#follow();
  }

  async refresh(): Promise<boolean> {
    const request = this.scheduler.beginRefresh();
    this.#loading = true;
    this.#emit();
    let snapshot = this.scheduler.refreshMutationSnapshot();
    try {
      while (this.scheduler.isRefreshCurrent(request)) {
        snapshot = this.scheduler.refreshMutationSnapshot();
        const list = readCollections(await this.host.call("notes_list_collections", {}));
        // A folder added or removed meanwhile is missing from this answer: ask again.
        if (!this.scheduler.canApplyRefresh(request, snapshot)) continue;
        this.#loaded = true;
        this.#refreshError = undefined;
        this.#setList(list);
        return true;
      }
      return false;
    } catch (e) {
      if (this.scheduler.canApplyRefresh(request, snapshot)) {
        this.#refreshError = notesErrorText(e);
        log.error("Failed to refresh Your Notes", e);
      }
      return false;
    } finally {
      if (this.scheduler.isRefreshCurrent(request)) this.#loading = false;
      this.#emit();
    }
  }

  // `onAdded` runs for the answered collection, with whether it was new to the list.
  async addFolder(onAdded?: (collection: NotesCollectionView, isNew: boolean) => void): Promise<void> {
    this.#indexError = undefined;
    this.#emit();
    if (!this.#loaded && !(await this.refresh())) return;
    try {
      const path = await this.host.pickFolder();
      if (path === null) return;
      const added = readCollection(await this.host.call("notes_add_collection", { sourceRoot: path }));
      if (!added) throw new TypeError("The added notes folder has no collection");
      onAdded?.(added, this.collection(added.id) === undefined);
      this.scheduler.markMutation();
      this.#put(added);
      void this.runIndex(added.id);
    } catch (e) {
      this.#indexError = { message: notesErrorText(e) };
      log.error("Failed to add Notes folder", e);
      this.#emit();
    }
  }

  removeCollection(id: string, label: string): void {
    this.inputs.confirmRemoval(label, () => void this.#remove(id));
  }

  async #remove(id: string): Promise<void> {
    const removal = this.scheduler.beginRemoval(id);
    if (removal.kind === "wait") {
      this.#indexError = { message: removalWaitText, indexCollectionId: id };
      this.#emit();
      return;
    }
    this.#indexError = undefined;
    this.#emit();
    try {
      await this.host.call("notes_remove_collection", { collectionId: id });
      this.scheduler.markMutation();
      this.scheduler.finishRemoval(id);
      this.#setList(this.#collections.filter((c) => c.id !== id));
    } catch (e) {
      this.scheduler.cancelRemoval(id);
      this.#indexError = { message: notesErrorText(e) };
      log.error("Failed to remove Notes collection", e);
      this.#emit();
      void this.refresh();
      if (removal.queuedForce !== undefined) void this.runIndex(id, removal.queuedForce);
    }
  }

  async runIndex(id: string, force = false, automatic = false): Promise<void> {
    const start = this.collection(id);
    if (!start) return;
    if (!force && start.status === "unavailable") return;
    const deferred = !this.inputs.modelReady() || this.#indexingBlocked(force);
    const answer = automatic
      ? this.scheduler.ensureIndex(id, deferred, start.updateDueAtMs)
      : this.scheduler.requestIndex(id, force, deferred);
    if (answer === "ignored") return;
    if (this.#indexError?.indexCollectionId === id) this.#indexError = undefined;
    this.#changed();
    if (answer === "queued") {
      log.info("Your Notes indexing queued", { id });
      return;
    }
    log.info("Your Notes indexing started", { id, automatic, force });
    let stamp = start.updateDueAtMs;
    try {
      await this.models.withKnowledgeRetrieval(
        (epoch) => this.#indexCalls(id, force, epoch, (s) => (stamp = s)),
        () => this.#jobIsCurrent(id, force),
      );
    } catch (e) {
      this.#jobFailed(id, force, stamp, e);
    } finally {
      const { clearedRemovalWait } = this.scheduler.finishIndex(id);
      if (clearedRemovalWait && this.#indexError?.message === removalWaitText) this.#indexError = undefined;
      this.#changed();
    }
  }

  async #indexCalls(id: string, force: boolean, retrievalEpoch: unknown, noteStamp: (s: number | null) => void): Promise<void> {
    let first = true;
    let needsRerun = true;
    while (needsRerun && this.scheduler.canContinueIndex(id)) {
      const current = this.collection(id);
      if (!force && current?.status === "unavailable") return;
      if (this.#indexingBlocked(force)) {
        // A chat started: this job waits its turn again.
        this.scheduler.queueIndex(id, force);
        return;
      }
      noteStamp(current?.updateDueAtMs ?? null);
      const answer = await this.host.call("notes_index_collection", { collectionId: id, force: first && force, retrievalEpoch });
      first = false;
      if (!this.scheduler.canContinueIndex(id)) return;
      const outcome = readIndexOutcome(answer);
      this.#put(outcome.collection);
      needsRerun = outcome.needsRerun;
      if (needsRerun) await new Promise<void>((done) => this.clock.setTimeout(done, rerunGapMs));
    }
  }

  #jobIsCurrent(id: string, force: boolean): boolean {
    // A forced run still reaches an unavailable folder, so that "Try again" can report why.
    const unavailable = !force && this.collection(id)?.status === "unavailable";
    return this.scheduler.canContinueIndex(id) && !this.#indexingBlocked(force) && !unavailable;
  }

  #jobFailed(id: string, force: boolean, stamp: number | null, e: unknown): void {
    if (this.scheduler.isRemoving(id)) return;
    const name = e instanceof Error ? e.name : undefined;
    if (name === "cancelled") {
      this.scheduler.queueIndex(id, force);
      log.info("Your Notes indexing queued after cancellation", { id });
    } else if (name !== "not_due") {
      this.scheduler.failIndex(id, stamp);
      this.#indexError = { message: notesErrorText(e), indexCollectionId: id };
      log.error("Failed to index Your Notes", e);
    }
    void this.refresh();
  }

  // Unforced runs also wait while indexing is paused; every run waits while the page is busy.
  #indexingBlocked(manual: boolean): boolean {
    return (!manual && this.inputs.isPaused()) || this.inputs.isBusy();
  }

  #evaluateSchedule(): void {
    for (const c of this.#collections) {
      if (c.status === "unavailable") this.scheduler.discardQueuedAutomaticIndex(c.id);
    }
    const modelReady = this.inputs.modelReady();
    const next = this.scheduler.takeNextQueued(!modelReady || this.#indexingBlocked(false), !modelReady || this.#indexingBlocked(true));
    if (next) void this.runIndex(next[0], next[1]);
  }

  // With the model ready: a timer per collection at its due time, and a first run at once for
  // a collection that has never been indexed.
  #replaceDueTimers(): void {
    for (const timer of this.#dueTimers.values()) this.clock.clearTimeout(timer);
    this.#dueTimers.clear();
    for (const c of this.#collections) {
      if (this.#indexError?.indexCollectionId === c.id && this.scheduler.hasNewerUpdate(c.id, c.updateDueAtMs)) {
        this.#indexError = undefined;
      }
    }
    if (!this.inputs.modelReady()) return;
    for (const c of this.#collections) {
      if (c.status === "unavailable") continue;
      if (c.updateDueAtMs !== null) {
        if (c.status !== "ready" && c.status !== "pending" && !this.scheduler.hasNewerUpdate(c.id, c.updateDueAtMs)) continue;
        const wait = Math.min(longestTimerMs, Math.max(0, c.updateDueAtMs - this.clock.now()));
        const id = c.id;
        this.#dueTimers.set(
          id,
          this.clock.setTimeout(() => {
            this.#dueTimers.delete(id);
            void this.runIndex(id, false, true);
          }, wait),
        );
      } else if (c.status === "pending") {
        queueMicrotask(() => void this.runIndex(c.id, false, true));
      }
    }
  }

  async #follow(): Promise<void> {
    const following = ++this.#following;
    this.#unlisten?.();
    this.#unlisten = undefined;
    const firstRefresh = this.refresh();
    try {
      const unlisten = await this.host.listen("notes-state-changed", (payload) => {
        const view = readCollection(payload);
        if (view && this.collection(view.id)) this.#put(view, false);
      });
      if (following !== this.#following) {
        unlisten();
        return;
      }
      this.#unlisten = unlisten;
      this.#subscriptionError = undefined;
      this.#emit();
      await firstRefresh;
      // Changes made before the subscription existed.
      if (following === this.#following) await this.refresh();
    } catch (e) {
      if (following !== this.#following) return;
      this.#subscriptionError = notesErrorText(e);
      log.error("Failed to listen for Your Notes updates", e);
      this.#emit();
    }
  }

  // Replaces the collection with the same id, or adds it (a page change counts as a mutation).
  #put(view: NotesCollectionView, local = true): void {
    if (local) this.scheduler.markMutation();
    const at = this.#collections.findIndex((c) => c.id === view.id);
    this.#setList(at < 0 ? [...this.#collections, view] : this.#collections.map((c, i) => (i === at ? view : c)));
  }

  #setList(list: NotesCollectionView[]): void {
    this.#collections = list;
    this.#replaceDueTimers();
    this.#changed();
  }

  // Something the schedule depends on changed: evaluate it once, after the current step.
  #changed(): void {
    this.#emit();
    if (this.#evaluationQueued) return;
    this.#evaluationQueued = true;
    queueMicrotask(() => {
      this.#evaluationQueued = false;
      this.#evaluateSchedule();
      this.#emit();
    });
  }

  #emit(): void {
    this.#snapshot = undefined;
    for (const listener of [...this.#listeners]) listener();
  }

  #buildSnapshot(): NotesSnapshot {
    const conditions = {
      modelReady: this.inputs.modelReady(),
      paused: this.inputs.isPaused(),
      busy: this.#indexingBlocked(true),
    };
    return {
      collections: this.#collections.map((c) => ({ ...c, activity: collectionActivity(c, this.scheduler, conditions) })),
      loading: this.#loading,
      loaded: this.#loaded,
      error: this.#subscriptionError ?? this.#refreshError ?? this.#indexError?.message,
      failed: !this.#loaded && (this.#refreshError !== undefined || this.#subscriptionError !== undefined),
    };
  }
}
