// The page's sources, outside React: the packs catalogue, the per-device switches and the notes
// collections, and from them whether the sources are ready, what the composer says meanwhile and
// which sources a turn searches. The pack settings are migrated again whenever the installed
// packs change.
import { isInShell } from "../../shell/in_shell";
import { programModelHost, type ModelHost } from "../model/engine";
import { notesForSources, type NotesForSources, type NotesSnapshot } from "./notes_link";
import { PackCatalogue, type PacksSnapshot } from "./packs";
import { chatSourceSettings, type ChatSourceSettings, type SourceSelection } from "./source_settings";
import { enabledSourcesForTurn, installedKey, installedPackIds, sourcesReadiness, type SourcesReadiness } from "./sources_readiness";

export interface SourcesSnapshot {
  readiness: SourcesReadiness;
  packs: PacksSnapshot;
  notes: NotesSnapshot;
  // Raised by every change of the switches.
  settingsVersion: number;
}

export class SourcesController {
  readonly packs: PackCatalogue;
  readonly settings: ChatSourceSettings;
  #notes: NotesForSources;
  #inShell: boolean;
  #migratedFor: string | undefined;
  #listeners = new Set<() => void>();
  #snapshot: SourcesSnapshot;
  #started = false;

  constructor({ host, settings, notes, inShell }: { host: ModelHost; settings: ChatSourceSettings; notes: NotesForSources; inShell: boolean }) {
    this.settings = settings;
    this.packs = new PackCatalogue(host, settings);
    this.#notes = notes;
    this.#inShell = inShell;
    this.#snapshot = this.#compute();
    const changed = () => this.#recompute();
    this.packs.subscribe(changed);
    settings.subscribe(changed);
    notes.subscribe(changed);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): SourcesSnapshot => this.#snapshot;

  // The catalogue loads once at start-up, in the window only.
  start(): void {
    if (this.#started || !this.#inShell) return;
    this.#started = true;
    void this.packs.refresh();
  }

  retrySources(): void {
    void this.packs.refresh();
    this.#notes.retry();
  }

  isReady(): boolean {
    return this.#snapshot.readiness.ready;
  }

  installedPackIds(): string[] {
    return installedPackIds(this.packs.getSnapshot().packs);
  }

  // What a turn searches now: the switched-on installed packs and searchable collections.
  turnSources(): SourceSelection {
    const { packs } = this.packs.getSnapshot();
    const { collections } = this.#notes.getSnapshot();
    const chosen = this.settings.selection({ packIds: installedPackIds(packs), noteCollectionIds: collections.map((c) => c.id) });
    return enabledSourcesForTurn(chosen, packs, collections);
  }

  setPackEnabled(id: string, enabled: boolean): void {
    this.settings.setPackEnabled(id, enabled, this.installedPackIds());
  }

  isPackEnabled(id: string): boolean {
    return !this.settings.disabledPackIds().includes(id);
  }

  #compute(): SourcesSnapshot {
    const packs = this.packs.getSnapshot();
    const notes = this.#notes.getSnapshot();
    const installed = installedKey(installedPackIds(packs.packs));
    if (packs.loaded && this.#migratedFor !== installed) {
      this.#migratedFor = installed;
      this.settings.migratePackSettings(installedPackIds(packs.packs));
    }
    const readiness = sourcesReadiness({
      inShell: this.#inShell,
      catalogueLoaded: packs.loaded,
      catalogueFailed: packs.error !== undefined,
      migratedFor: this.#migratedFor,
      installed,
      notesLoaded: notes.loaded,
      notesFailed: notes.failed,
    });
    const same = (a: SourcesReadiness, b: SourcesReadiness) => a.ready === b.ready && a.status === b.status && a.retryOffered === b.retryOffered;
    const previous = this.#snapshot as SourcesSnapshot | undefined;
    return {
      readiness: previous && same(previous.readiness, readiness) ? previous.readiness : readiness,
      packs,
      notes,
      settingsVersion: this.settings.version,
    };
  }

  #recompute(): void {
    const next = this.#compute();
    const previous = this.#snapshot;
    if (next.readiness === previous.readiness && next.packs === previous.packs && next.notes === previous.notes && next.settingsVersion === previous.settingsVersion) return;
    this.#snapshot = next;
    for (const listener of [...this.#listeners]) listener();
  }
}

// The page's one instance.
export const sourcesController = new SourcesController({ host: programModelHost, settings: chatSourceSettings, notes: notesForSources, inShell: isInShell() });
