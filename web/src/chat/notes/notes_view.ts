// A notes collection as the back end shows it (the notes commands' answers and the payload of
// "notes-state-changed"), checked on arrival.

export type NotesStatus = "indexing" | "updating" | "ready" | "pending" | "error" | "unavailable";

export interface NotesCollectionView {
  id: string;
  label: string;
  status: NotesStatus;
  indexedDocumentCount: number;
  lastUpdatedAtMs: number | null;
  indexingProgress?: number;
  lastError: string | null;
  watcherError: string | null;
  updateDueAtMs: number | null;
}

export interface NotesIndexOutcome {
  collection: NotesCollectionView;
  needsRerun: boolean;
}

const statuses: readonly string[] = ["indexing", "updating", "ready", "pending", "error", "unavailable"];

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" && v.length > 0 ? v : null);

export function readCollection(value: unknown): NotesCollectionView | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id.length === 0) return undefined;
  const view: NotesCollectionView = {
    id: v.id,
    label: typeof v.label === "string" ? v.label : v.id,
    status: typeof v.status === "string" && statuses.includes(v.status) ? (v.status as NotesStatus) : "error",
    indexedDocumentCount: Math.max(0, Math.trunc(finite(v.indexedDocumentCount) ?? 0)),
    lastUpdatedAtMs: finite(v.lastUpdatedAtMs),
    lastError: text(v.lastError),
    watcherError: text(v.watcherError),
    updateDueAtMs: finite(v.updateDueAtMs),
  };
  const progress = finite(v.indexingProgress);
  if (progress !== null) view.indexingProgress = Math.min(100, Math.max(0, progress));
  return view;
}

export function readCollections(value: unknown): NotesCollectionView[] {
  if (!Array.isArray(value)) throw new TypeError("The notes list is not a list");
  return value.map(readCollection).filter((c): c is NotesCollectionView => c !== undefined);
}

export function readIndexOutcome(value: unknown): NotesIndexOutcome {
  const v = (value ?? {}) as { collection?: unknown; needsRerun?: unknown };
  const collection = readCollection(v.collection);
  if (!collection) throw new TypeError("The notes index answer has no collection");
  return { collection, needsRerun: v.needsRerun === true };
}
