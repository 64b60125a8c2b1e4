// When the page knows its sources well enough to send, what the composer says until then, and
// which of the chosen sources a turn searches.
import type { SourceSelection } from "./source_settings";

export const loadingSourcesText = "Loading sources for this chat…";
export const sourcesFailedText = "Couldn’t load sources. Try again.";

// The members of a pack and of a notes collection that decide whether they can be searched.
export interface PackState {
  stableId: string;
  status: string;
  // With status "downloading": whether an installed revision is still searched meanwhile.
  installed?: boolean;
}
export interface NoteCollectionState {
  id: string;
  status: string;
  indexedDocumentCount: number;
}

// A pack being updated stays installed: its installed revision answers until the new one replaces it.
export function isInstalled(pack: PackState): boolean {
  return pack.status === "ready" || pack.status === "updateAvailable" || (pack.status === "downloading" && pack.installed === true);
}

export function installedPackIds(packs: readonly PackState[]): string[] {
  return packs.filter(isInstalled).map((p) => p.stableId);
}

// The key of a set of installed ids: the migration of the pack settings ran for it.
export function installedKey(ids: readonly string[]): string {
  return JSON.stringify([...ids].sort());
}

export interface ReadinessInput {
  inShell: boolean;
  catalogueLoaded: boolean;
  catalogueFailed: boolean;
  // The installed ids the pack settings were last migrated for, and the current ones.
  migratedFor: string | undefined;
  installed: string;
  notesLoaded: boolean;
  notesFailed: boolean;
}

export interface SourcesReadiness {
  ready: boolean;
  // The composer's line while not ready, and whether it offers "Retry".
  status?: string;
  retryOffered: boolean;
}

export function sourcesReadiness(input: ReadinessInput): SourcesReadiness {
  // Outside the window there are no packs or notes to wait for.
  if (!input.inShell) return { ready: true, retryOffered: false };
  const packSettingsReady = input.catalogueLoaded && input.migratedFor === input.installed;
  const ready = packSettingsReady && input.notesLoaded;
  if (ready) return { ready, retryOffered: false };
  const failed = (!input.catalogueLoaded && input.catalogueFailed) || (!input.notesLoaded && input.notesFailed);
  return failed ? { ready, status: sourcesFailedText, retryOffered: true } : { ready, status: loadingSourcesText, retryOffered: false };
}

// What a turn searches: the chosen packs that are installed, and the chosen collections that
// hold indexed notes and can be read.
export function enabledSourcesForTurn(selection: SourceSelection, packs: readonly PackState[], collections: readonly NoteCollectionState[]): SourceSelection {
  const installed = new Set(installedPackIds(packs));
  const searchable = new Set(
    collections.filter((c) => c.indexedDocumentCount > 0 && c.status !== "unavailable" && c.status !== "error").map((c) => c.id),
  );
  return {
    packIds: selection.packIds.filter((id) => installed.has(id)),
    noteCollectionIds: selection.noteCollectionIds.filter((id) => searchable.has(id)),
  };
}
