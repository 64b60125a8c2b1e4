// The one line that explains what a collection waits for, derived from its view, the
// scheduler and the page's state.
import type { NotesIndexScheduler } from "./notes_index_scheduler";
import type { CollectionActivity } from "./notes_texts";
import type { NotesCollectionView } from "./notes_view";

export interface ActivityConditions {
  modelReady: boolean;
  paused: boolean;
  // Busy, or indexing blocked even for manual runs.
  busy: boolean;
}

export function collectionActivity(
  c: NotesCollectionView,
  scheduler: NotesIndexScheduler,
  conditions: ActivityConditions,
): CollectionActivity | undefined {
  if (c.status === "indexing" || c.status === "updating") return undefined;
  const own = scheduler.indexActivity(c.id, c.updateDueAtMs);
  if (own === "failed" || own === "starting") return own;
  if (scheduler.isManualUpdateRequested(c.id)) return "updateRequested";
  if (c.status === "unavailable") return undefined;
  const queued = own === "queued";
  const indexedBefore = c.lastUpdatedAtMs !== null;
  if (
    c.updateDueAtMs !== null &&
    (c.status === "ready" ||
      (c.status === "pending" && indexedBefore) ||
      ((queued || scheduler.hasNewerUpdate(c.id, c.updateDueAtMs)) && indexedBefore))
  ) {
    return "updateScheduled";
  }
  if (!queued && (c.updateDueAtMs !== null || c.status !== "pending")) return undefined;
  if (!conditions.modelReady) return "waitingForModel";
  if (conditions.busy) return "waitingForGeneration";
  if (conditions.paused) return "waitingForChat";
  return "starting";
}
