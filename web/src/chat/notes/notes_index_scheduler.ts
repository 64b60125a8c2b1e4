// Which notes collection indexes now, which wait and in what order, which failed and which are
// being removed. All synchronous; the collections controller asks it before every step.

export type IndexRequestAnswer = "ignored" | "queued" | "start";
export type SchedulerActivity = "failed" | "queued" | "starting";
export type RemovalStart = { kind: "wait" } | { kind: "start"; queuedForce: boolean | undefined };

export class NotesIndexScheduler {
  #active: string | null = null;
  // Insertion order is the queue's order; the value says whether the user asked for it.
  #queued = new Map<string, boolean>();
  // The collection's `updateDueAtMs` when its run failed.
  #failed = new Map<string, number | null>();
  #removing = new Set<string>();
  #removalWait: string | null = null;
  #mutation = 0;
  #refreshRequest = 0;
  #disposed = false;

  get activeCollectionId(): string | null {
    return this.#active;
  }

  requestIndex(id: string, manual: boolean, queueOnly: boolean): IndexRequestAnswer {
    if (this.#disposed || this.#removing.has(id) || this.#active === id) return "ignored";
    this.#failed.delete(id);
    if (queueOnly || this.#active !== null || this.#queued.has(id)) {
      this.queueIndex(id, manual);
      return "queued";
    }
    this.#active = id;
    return "start";
  }

  // An automatic run: a failed collection waits for a newer update from the back end.
  ensureIndex(id: string, deferred: boolean, stamp: number | null | undefined): IndexRequestAnswer {
    if ((this.#failed.has(id) && !this.hasNewerUpdate(id, stamp)) || this.#queued.has(id)) return "ignored";
    return this.requestIndex(id, false, deferred || this.#queued.size > 0);
  }

  queueIndex(id: string, manual: boolean): void {
    if (this.#disposed || this.#removing.has(id)) return;
    this.#failed.delete(id);
    this.#queued.set(id, manual || (this.#queued.get(id) ?? false));
  }

  canContinueIndex(id: string): boolean {
    return !this.#disposed && this.#active === id && !this.#removing.has(id);
  }

  finishIndex(id: string): { clearedRemovalWait: boolean } {
    if (this.#active === id) this.#active = null;
    if (this.#removalWait !== id) return { clearedRemovalWait: false };
    this.#removalWait = null;
    return { clearedRemovalWait: true };
  }

  failIndex(id: string, stamp: number | null | undefined): void {
    this.#queued.delete(id);
    this.#failed.set(id, stamp ?? null);
  }

  hasNewerUpdate(id: string, stamp: number | null | undefined): boolean {
    return this.#failed.has(id) && stamp !== null && stamp !== undefined && stamp !== this.#failed.get(id);
  }

  indexActivity(id: string, stamp: number | null | undefined): SchedulerActivity | undefined {
    if (this.#failed.has(id) && !this.hasNewerUpdate(id, stamp)) return "failed";
    if (this.#queued.has(id)) return "queued";
    if (this.#active === id) return "starting";
    return undefined;
  }

  isManualUpdateRequested(id: string): boolean {
    return this.#queued.get(id) === true;
  }

  discardQueuedAutomaticIndex(id: string): boolean {
    if (this.#queued.get(id) !== false) return false;
    this.#queued.delete(id);
    return true;
  }

  // The next entry to run, taken off the queue: the first eligible manual one, else the first
  // eligible one.
  takeNextQueued(blockAutomatic: boolean, blockManual = blockAutomatic): [string, boolean] | undefined {
    if (this.#disposed || this.#active !== null) return undefined;
    let first: [string, boolean] | undefined;
    for (const [id, manual] of this.#queued) {
      if (this.#removing.has(id) || (manual ? blockManual : blockAutomatic)) continue;
      if (manual) {
        first = [id, manual];
        break;
      }
      first ??= [id, manual];
    }
    if (first) this.#queued.delete(first[0]);
    return first;
  }

  beginRemoval(id: string): RemovalStart {
    if (this.#active === id) {
      this.#removalWait = id;
      return { kind: "wait" };
    }
    const queuedForce = this.#queued.get(id);
    this.#queued.delete(id);
    this.#removing.add(id);
    return { kind: "start", queuedForce };
  }

  cancelRemoval(id: string): void {
    this.#removing.delete(id);
  }

  finishRemoval(id: string): void {
    this.#removing.delete(id);
    this.#failed.delete(id);
    if (this.#removalWait === id) this.#removalWait = null;
  }

  isRemoving(id: string): boolean {
    return this.#removing.has(id);
  }

  hasActiveJobs(): boolean {
    return this.#active !== null;
  }

  markMutation(): void {
    this.#mutation += 1;
  }

  beginRefresh(): number {
    this.#refreshRequest += 1;
    return this.#refreshRequest;
  }

  refreshMutationSnapshot(): number {
    return this.#mutation;
  }

  isRefreshCurrent(request: number): boolean {
    return !this.#disposed && request === this.#refreshRequest;
  }

  canApplyRefresh(request: number, snapshot: number): boolean {
    return this.isRefreshCurrent(request) && snapshot === this.#mutation;
  }

  cancelRefreshes(): void {
    this.#refreshRequest += 1;
  }

  activate(): void {
    this.#disposed = false;
  }

  dispose(): void {
    this.#disposed = true;
    this.#active = null;
    this.#queued.clear();
    this.#failed.clear();
    this.#removing.clear();
    this.#removalWait = null;
    this.cancelRefreshes();
  }
}
