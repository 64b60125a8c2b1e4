// Which installed packs and which notes collections the next messages use, kept per device in
// local storage as the lists the user switched off, so that new packs and new collections are on
// by default. An earlier version stored the packs that were switched on; that list is read once
// to seed the new one.
import { log } from "../../logging/log";

export const disabledPacksKey = "avno.desktop.packs.disabledByDefault";
export const disabledNotesKey = "avno.desktop.notes.disabledByDefault";
export const legacyEnabledPacksKey = "avno.desktop.enabledKnowledgePacks";

export interface SourceSelection {
  packIds: string[];
  noteCollectionIds: string[];
}

type SourceStorage = Pick<Storage, "getItem" | "setItem">;

// A stored list counts only when it is a JSON array of texts; repeats are dropped.
export function readIdList(raw: string | null): string[] | undefined {
  if (raw === null) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed) || !parsed.every((v) => typeof v === "string")) return [];
  return [...new Set(parsed as string[])];
}

export class ChatSourceSettings {
  #storage: SourceStorage | undefined;
  #onError: (error: unknown) => void;
  #disabledPacks: string[] | undefined;
  #disabledNotes: string[] | undefined;
  // The old setting is looked at once per page life.
  #packSettingsMigrated = false;
  #legacyChecked = false;
  #listeners = new Set<() => void>();
  #version = 0;

  constructor(storage: SourceStorage | undefined, onError: (error: unknown) => void = (e) => log.error("Failed to persist chat sources", e)) {
    this.#storage = storage;
    this.#onError = onError;
  }

  // Raised by every change of a list; React reads it through useSyncExternalStore.
  get version(): number {
    return this.#version;
  }

  get packSettingsMigrated(): boolean {
    return this.#packSettingsMigrated;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getVersion = (): number => this.#version;

  disabledPackIds(): string[] {
    this.#disabledPacks ??= this.#read(disabledPacksKey) ?? [];
    return this.#disabledPacks;
  }

  disabledNoteIds(): string[] {
    this.#disabledNotes ??= this.#read(disabledNotesKey) ?? [];
    return this.#disabledNotes;
  }

  // Seeds the switched-off list from the old setting while the new key is absent.
  migratePackSettings(installedIds: string[]): void {
    if (this.#has(disabledPacksKey)) return;
    if (this.#legacyChecked) return;
    this.#legacyChecked = true;
    let legacy: string[] | undefined;
    try {
      const raw = this.#storage?.getItem(legacyEnabledPacksKey) ?? null;
      legacy = raw === null ? undefined : readLegacyList(raw);
    } catch (e) {
      this.#onError(e);
      return;
    }
    if (legacy === undefined) return;
    const enabled = new Set(legacy);
    this.#disabledPacks = installedIds.filter((id) => !enabled.has(id));
    this.#packSettingsMigrated = true;
    this.#write(disabledPacksKey, this.#disabledPacks);
  }

  setPackEnabled(id: string, enabled: boolean, installedIds: string[]): void {
    this.migratePackSettings(installedIds);
    this.#disabledPacks = toggled(this.disabledPackIds(), id, enabled);
    this.#write(disabledPacksKey, this.#disabledPacks);
  }

  setNoteEnabled(id: string, enabled: boolean): void {
    this.#disabledNotes = toggled(this.disabledNoteIds(), id, enabled);
    this.#write(disabledNotesKey, this.#disabledNotes);
  }

  // The given packs and collections without the switched-off ones.
  selection(ids: SourceSelection): SourceSelection {
    const packs = new Set(this.disabledPackIds());
    const notes = new Set(this.disabledNoteIds());
    return {
      packIds: ids.packIds.filter((id) => !packs.has(id)),
      noteCollectionIds: ids.noteCollectionIds.filter((id) => !notes.has(id)),
    };
  }

  #has(key: string): boolean {
    try {
      return (this.#storage?.getItem(key) ?? null) !== null;
    } catch (e) {
      this.#onError(e);
      return false;
    }
  }

  #read(key: string): string[] | undefined {
    try {
      return readIdList(this.#storage?.getItem(key) ?? null);
    } catch (e) {
      this.#onError(e);
      return undefined;
    }
  }

  // The in-memory list holds for the page's life even when it cannot be stored.
  #write(key: string, ids: string[]): void {
    this.#version++;
    try {
      this.#storage?.setItem(key, JSON.stringify(ids));
    } catch (e) {
      this.#onError(e);
    }
    for (const listener of [...this.#listeners]) listener();
  }
}

// The old list: unreadable (not JSON, not an array of texts) means there is nothing to migrate.
function readLegacyList(raw: string): string[] | undefined {
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) && parsed.every((v) => typeof v === "string") ? (parsed as string[]) : undefined;
  } catch {
    return undefined;
  }
}

function toggled(list: string[], id: string, enabled: boolean): string[] {
  const without = list.filter((x) => x !== id);
  return enabled ? without : [...without, id];
}

function pageStorage(): SourceStorage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// The page's one instance.
export const chatSourceSettings = new ChatSourceSettings(pageStorage());
