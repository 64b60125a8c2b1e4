// The notes side of the sources, as the notes feature hands it over: whether its collections have
// loaded (or failed to), the collections, and how to load them again. Until the notes feature
// links itself, the notes count as loaded with no collections.
import type { NoteCollectionState } from "./sources_readiness";

export interface NotesSnapshot {
  loaded: boolean;
  failed: boolean;
  collections: readonly NoteCollectionState[];
}

export interface NotesForSources {
  subscribe(listener: () => void): () => void;
  getSnapshot(): NotesSnapshot;
  retry(): void;
  // Opens the notes dialog in setup mode from the source introduction; its back button calls
  // `onBack`, which returns to the introduction.
  openSetup?(onBack: () => void): void;
}

const noNotes: NotesSnapshot = { loaded: true, failed: false, collections: [] };
let linked: NotesForSources | undefined;
const listeners = new Set<() => void>();

export function linkNotesForSources(notes: NotesForSources): void {
  linked = notes;
  for (const listener of [...listeners]) listener();
}

export const notesForSources: NotesForSources = {
  subscribe(listener) {
    listeners.add(listener);
    let inner = linked?.subscribe(listener);
    const relink = () => {
      inner?.();
      inner = linked?.subscribe(listener);
    };
    listeners.add(relink);
    return () => {
      listeners.delete(listener);
      listeners.delete(relink);
      inner?.();
    };
  },
  getSnapshot: () => linked?.getSnapshot() ?? noNotes,
  retry: () => linked?.retry(),
  openSetup: (onBack) => linked?.openSetup?.(onBack),
};
