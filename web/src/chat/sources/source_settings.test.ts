import { describe, expect, test, vi } from "vitest";
import { MemoryStorage, quotaError } from "../../testing/memory_storage";
import { ChatSourceSettings, disabledNotesKey, disabledPacksKey, legacyEnabledPacksKey, readIdList } from "./source_settings";
import { enabledSourcesForTurn, installedKey, loadingSourcesText, sourcesFailedText, sourcesReadiness, type ReadinessInput } from "./sources_readiness";

describe("stored id lists", () => {
  test.each([
    [null, undefined],
    ['["a","b","a"]', ["a", "b"]],
    ["[]", []],
    ['{"a":1}', []],
    ['["a",2]', []],
    ["not json", []],
    ['"a"', []],
  ])("%s reads as %j", (raw, expected) => {
    expect(readIdList(raw)).toEqual(expected);
  });
});

describe("migration from the list of switched-on packs", () => {
  test("old {A,B} with installed {A,B,C} switches C off, writes the new key and keeps the old one", () => {
    const storage = new MemoryStorage();
    storage.setItem(legacyEnabledPacksKey, '["A","B"]');
    const settings = new ChatSourceSettings(storage);
    settings.migratePackSettings(["A", "B", "C"]);
    expect(settings.disabledPackIds()).toEqual(["C"]);
    expect(storage.getItem(disabledPacksKey)).toBe('["C"]');
    expect(storage.getItem(legacyEnabledPacksKey)).toBe('["A","B"]');
    expect(settings.packSettingsMigrated).toBe(true);
    expect(settings.selection({ packIds: ["A", "B", "C"], noteCollectionIds: [] }).packIds).toEqual(["A", "B"]);
    // Later calls leave the migrated list alone.
    settings.migratePackSettings(["A", "B", "C", "D"]);
    expect(settings.disabledPackIds()).toEqual(["C"]);
  });

  test.each([[null], ["broken"], ['{"A":true}']])("without a readable old setting (%s) every pack is on and nothing is written", (old) => {
    const storage = new MemoryStorage();
    if (old !== null) storage.setItem(legacyEnabledPacksKey, old);
    const settings = new ChatSourceSettings(storage);
    settings.migratePackSettings(["A", "B"]);
    expect(storage.getItem(disabledPacksKey)).toBeNull();
    expect(settings.selection({ packIds: ["A", "B"], noteCollectionIds: ["n"] })).toEqual({ packIds: ["A", "B"], noteCollectionIds: ["n"] });
    // The first switch writes the new key.
    settings.setPackEnabled("B", false, ["A", "B"]);
    expect(storage.getItem(disabledPacksKey)).toBe('["B"]');
  });

  test("an existing new key is never replaced by the old setting", () => {
    const storage = new MemoryStorage();
    storage.setItem(legacyEnabledPacksKey, '["A"]');
    storage.setItem(disabledPacksKey, "[]");
    const settings = new ChatSourceSettings(storage);
    settings.migratePackSettings(["A", "B"]);
    expect(settings.disabledPackIds()).toEqual([]);
    expect(storage.getItem(disabledPacksKey)).toBe("[]");
  });

  test("switching a pack on before the first migration migrates first", () => {
    const storage = new MemoryStorage();
    storage.setItem(legacyEnabledPacksKey, '["A"]');
    const settings = new ChatSourceSettings(storage);
    settings.setPackEnabled("B", true, ["A", "B", "C"]);
    expect(settings.disabledPackIds()).toEqual(["C"]);
  });
});

describe("switches", () => {
  test("a pack on the switched-off list is on again once enabled; notes have their own list", () => {
    const storage = new MemoryStorage();
    storage.setItem(disabledPacksKey, '["A","B"]');
    const settings = new ChatSourceSettings(storage);
    const changed = vi.fn();
    settings.subscribe(changed);
    settings.setPackEnabled("A", true, ["A", "B"]);
    settings.setNoteEnabled("n1", false);
    settings.setNoteEnabled("n1", false);
    expect(storage.getItem(disabledPacksKey)).toBe('["B"]');
    expect(storage.getItem(disabledNotesKey)).toBe('["n1"]');
    expect(settings.selection({ packIds: ["A", "B"], noteCollectionIds: ["n1", "n2"] })).toEqual({ packIds: ["A"], noteCollectionIds: ["n2"] });
    expect(changed).toHaveBeenCalledTimes(3);
    settings.setNoteEnabled("n1", true);
    expect(settings.disabledNoteIds()).toEqual([]);
  });

  test("a stored list that is not an array reads as empty", () => {
    const storage = new MemoryStorage();
    storage.setItem(disabledNotesKey, '{"n1":true}');
    expect(new ChatSourceSettings(storage).disabledNoteIds()).toEqual([]);
  });

  test("storage failures are reported and the lists keep working in memory", () => {
    const storage = new MemoryStorage();
    const errors: unknown[] = [];
    const settings = new ChatSourceSettings(storage, (e) => errors.push(e));
    storage.failWrites = quotaError();
    settings.setPackEnabled("A", false, ["A"]);
    expect(settings.disabledPackIds()).toEqual(["A"]);
    storage.failReads = new Error("denied");
    expect(new ChatSourceSettings(storage, (e) => errors.push(e)).disabledNoteIds()).toEqual([]);
    expect(errors).toHaveLength(2);
  });
});

describe("readiness", () => {
  const installed = installedKey(["A"]);
  const base: ReadinessInput = { inShell: true, catalogueLoaded: true, catalogueFailed: false, migratedFor: installed, installed, notesLoaded: true, notesFailed: false };
  test.each<[string, Partial<ReadinessInput>, { ready: boolean; status?: string; retryOffered: boolean }]>([
    ["everything known", {}, { ready: true, retryOffered: false }],
    ["outside the window", { inShell: false, catalogueLoaded: false, notesLoaded: false }, { ready: true, retryOffered: false }],
    ["catalogue loading", { catalogueLoaded: false }, { ready: false, status: loadingSourcesText, retryOffered: false }],
    ["migration not yet run for new installed ids", { installed: installedKey(["A", "B"]) }, { ready: false, status: loadingSourcesText, retryOffered: false }],
    ["notes loading", { notesLoaded: false }, { ready: false, status: loadingSourcesText, retryOffered: false }],
    ["catalogue failed", { catalogueLoaded: false, catalogueFailed: true }, { ready: false, status: sourcesFailedText, retryOffered: true }],
    ["notes failed", { notesLoaded: false, notesFailed: true }, { ready: false, status: sourcesFailedText, retryOffered: true }],
    ["a later catalogue failure after it loaded", { catalogueFailed: true }, { ready: true, retryOffered: false }],
  ])("%s", (_, change, expected) => {
    expect(sourcesReadiness({ ...base, ...change })).toEqual(expected);
  });

  test("a turn searches installed chosen packs and chosen collections with readable indexed notes", () => {
    const packs = [
      { stableId: "A", status: "ready" },
      { stableId: "B", status: "updateAvailable" },
      { stableId: "C", status: "download" },
    ];
    const collections = [
      { id: "n1", status: "ready", indexedDocumentCount: 3 },
      { id: "n2", status: "indexing", indexedDocumentCount: 0 },
      { id: "n3", status: "error", indexedDocumentCount: 5 },
      { id: "n4", status: "unavailable", indexedDocumentCount: 5 },
      { id: "n5", status: "updating", indexedDocumentCount: 1 },
    ];
    expect(enabledSourcesForTurn({ packIds: ["A", "B", "C"], noteCollectionIds: ["n1", "n2", "n3", "n4", "n5"] }, packs, collections)).toEqual({
      packIds: ["A", "B"],
      noteCollectionIds: ["n1", "n5"],
    });
  });
});

describe("the introduction", () => {
  test("is claimed once per installation, and always when storage fails", async () => {
    const { claimIntroduction, introductionSeenKey } = await import("./source_introduction");
    const storage = new MemoryStorage();
    expect(claimIntroduction(storage)).toBe(true);
    expect(storage.getItem(introductionSeenKey)).toBe("true");
    expect(claimIntroduction(storage)).toBe(false);
    const broken = new MemoryStorage();
    broken.failReads = new Error("denied");
    expect(claimIntroduction(broken)).toBe(true);
  });
});
