import { describe, expect, test, vi } from "vitest";
import { newNamedError } from "../../logging/named_error";
import { MemoryStorage } from "../../testing/memory_storage";
import type { ModelHost } from "../model/engine";
import type { NotesForSources, NotesSnapshot } from "./notes_link";
import { formatPackSize, packErrorText } from "./pack_texts";
import { PackCatalogue } from "./packs";
import { ChatSourceSettings, disabledPacksKey, legacyEnabledPacksKey } from "./source_settings";
import { SourcesController } from "./sources_controller";
import { loadingSourcesText, sourcesFailedText } from "./sources_readiness";

const pack = (stableId: string, status: string) => ({
  stableId,
  label: `Pack ${stableId}`,
  status,
  downloadSizeBytes: 1536,
  attribution: { licenseLabel: "CC BY-SA 4.0", credit: "Someone", modificationNotice: "Adapted", publicPackUrl: "https://example.test/p", licenseUrl: "https://example.test/l" },
});

interface Deferred {
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

function fakeHost(catalogue: unknown[]) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const pending = new Map<string, Deferred>();
  const state = { catalogue, catalogueFails: undefined as Error | undefined };
  const host: ModelHost = {
    async call(command, args) {
      calls.push({ command, args });
      if (command === "knowledge_catalog") {
        if (state.catalogueFails) throw state.catalogueFails;
        return state.catalogue;
      }
      if (command === "knowledge_cancel_pack_download") {
        pending.get(String(args.stableId))?.reject(newNamedError("cancelled", "Download cancelled"));
        return null;
      }
      if (command === "knowledge_download_pack") return new Promise((resolve, reject) => pending.set(String(args.stableId), { resolve, reject }));
      throw new Error(`unexpected ${command}`);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { host, calls, pending, state, emit, listeners };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("pack texts", () => {
  test.each([
    ["storage_full", "Not enough storage space to download this knowledge pack."],
    ["network", "Couldn't download the knowledge pack. Check your connection and try again."],
    ["http", "The knowledge pack is currently unavailable. Please try again later."],
    ["validation", "The knowledge pack couldn't be verified. Please try again."],
    ["size_mismatch", "The knowledge pack couldn't be verified. Please try again."],
    ["protocol", "The knowledge pack couldn't be verified. Please try again."],
    ["invalid_pack", "The knowledge pack couldn't be verified. Please try again."],
    ["invalid_target", "The knowledge pack couldn't be verified. Please try again."],
    ["io", "Couldn't save the knowledge pack. Please try again."],
    ["download_active", "Knowledge pack setup failed. Please try again."],
  ])("%s", (code, text) => {
    expect(packErrorText(newNamedError(code, "x"))).toBe(text);
  });

  test("a pack refused because it cannot fit names both figures", () => {
    const refused = newNamedError("storage_full", "not enough storage space: 32400000 bytes needed, 20971520 bytes free");
    expect(packErrorText(refused)).toBe(
      "Not enough storage space to download this knowledge pack. This pack needs 31 MB of free disk space, and 20 MB is free. Free up some space and try again.",
    );
  });

  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [135822336, "129.5 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("%i bytes are %s", (bytes, shown) => {
    expect(formatPackSize(bytes)).toBe(shown);
  });
});

describe("downloads", () => {
  test("a first download shows its rising percent, switches the pack on and replaces its entry", async () => {
    const { host, pending, emit, listeners } = fakeHost([pack("A", "download")]);
    const storage = new MemoryStorage();
    storage.setItem(disabledPacksKey, '["A"]');
    const settings = new ChatSourceSettings(storage);
    const packs = new PackCatalogue(host, settings);
    await packs.refresh();
    const running = packs.download("A");
    await flush();
    expect(packs.getSnapshot().percents).toEqual({ A: 0 });
    void packs.download("A"); // ignored while it runs
    emit("knowledge-download-progress", { stableId: "B", percent: 90 });
    emit("knowledge-download-progress", { stableId: "A", percent: 42 });
    expect(packs.getSnapshot().percents).toEqual({ A: 42 });
    pending.get("A")!.resolve(pack("A", "ready"));
    await running;
    expect(packs.getSnapshot().percents).toEqual({});
    expect(packs.getSnapshot().packs[0]!.status).toBe("ready");
    expect(settings.disabledPackIds()).toEqual([]);
    expect(listeners.get("knowledge-download-progress")!.size).toBe(0);
  });

  test("an update keeps a pack switched off; a cancel shows no error and refreshes the catalogue", async () => {
    const { host, pending, calls } = fakeHost([pack("A", "updateAvailable")]);
    const settings = new ChatSourceSettings(new MemoryStorage());
    settings.setPackEnabled("A", false, ["A"]);
    const packs = new PackCatalogue(host, settings);
    await packs.refresh();
    const update = packs.download("A");
    await flush();
    pending.get("A")!.resolve(pack("A", "ready"));
    await update;
    expect(settings.disabledPackIds()).toEqual(["A"]);

    const again = packs.download("A");
    await flush();
    await packs.cancel("A");
    await again;
    await flush();
    expect(packs.getSnapshot().errors).toEqual({});
    expect(calls.filter((c) => c.command === "knowledge_catalog")).toHaveLength(2);
  });

  test("a failed download shows the pack's error text until the next attempt", async () => {
    const { host, pending } = fakeHost([pack("A", "download")]);
    const packs = new PackCatalogue(host, new ChatSourceSettings(new MemoryStorage()));
    await packs.refresh();
    const first = packs.download("A");
    await flush();
    pending.get("A")!.reject({ name: "validation", message: "digest mismatch" });
    await first;
    expect(packs.getSnapshot().errors).toEqual({ A: "The knowledge pack couldn't be verified. Please try again." });
    void packs.download("A");
    await flush();
    expect(packs.getSnapshot().errors).toEqual({});
  });

  test.each([
    ["ends installed", "ready", false, undefined, undefined],
    ["is cancelled here", "download", true, undefined, undefined],
    ["fails", "download", false, undefined, "Knowledge pack setup failed. Please try again."],
    ["fails as an update", "updateAvailable", false, undefined, "Knowledge pack setup failed. Please try again."],
    ["fails with its cause listed", "download", false, "network", "Couldn't download the knowledge pack. Check your connection and try again."],
    ["fails as an update with its cause listed", "updateAvailable", false, "validation", "The knowledge pack couldn't be verified. Please try again."],
  ])("a download listed as running (one from before a reload) is followed until it %s", async (_, end, cancelled, listedError, error) => {
    const { host, calls, emit, listeners, state } = fakeHost([{ ...pack("A", "downloading"), downloadPercent: 30 }, pack("B", "download")]);
    const packs = new PackCatalogue(host, new ChatSourceSettings(new MemoryStorage()), { followIntervalMs: 1 });
    await packs.refresh();
    await flush();
    expect(packs.getSnapshot().percents).toEqual({ A: 30 });
    expect(packs.isDownloading("A")).toBe(true);
    void packs.download("A"); // ignored while it runs
    emit("knowledge-download-progress", { stableId: "A", percent: 55 });
    expect(packs.getSnapshot().percents).toEqual({ A: 55 });
    // Asked again while it runs, without marking the catalogue as loading.
    await vi.waitFor(() => expect(calls.filter((c) => c.command === "knowledge_catalog").length).toBeGreaterThan(2));
    expect(packs.getSnapshot().loading).toBe(false);
    if (cancelled) await packs.cancel("A");
    state.catalogue = [{ ...pack("A", end), ...(listedError ? { downloadError: listedError } : {}) }, pack("B", "download")];
    await vi.waitFor(() => expect(packs.getSnapshot().percents).toEqual({}));
    expect(packs.getSnapshot().packs.map((p) => p.status)).toEqual([end, "download"]);
    expect(packs.getSnapshot().errors).toEqual(error ? { A: error } : {});
    expect(packs.isDownloading("A")).toBe(false);
    expect(listeners.get("knowledge-download-progress")!.size).toBe(0);
    expect(calls.filter((c) => c.command === "knowledge_download_pack")).toHaveLength(0);
  });

  test("a failed catalogue sets its error; concurrent refreshes share one call", async () => {
    const { host, calls, state } = fakeHost([]);
    state.catalogueFails = newNamedError("network", "offline");
    const packs = new PackCatalogue(host, new ChatSourceSettings(new MemoryStorage()));
    await Promise.all([packs.refresh(), packs.refresh()]);
    expect(calls).toHaveLength(1);
    expect(packs.getSnapshot()).toMatchObject({ loaded: false, loading: false, error: "Couldn't download the knowledge pack. Check your connection and try again." });
  });
});

function fakeNotes(initial: NotesSnapshot) {
  let snapshot = initial;
  const listeners = new Set<() => void>();
  let retries = 0;
  const notes: NotesForSources = {
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => snapshot,
    retry: () => retries++,
  };
  return {
    notes,
    set(next: NotesSnapshot) {
      snapshot = next;
      listeners.forEach((l) => l());
    },
    retries: () => retries,
  };
}

describe("the sources controller", () => {
  test("ready once the catalogue, its migration and the notes are known; the turn gets the enabled sources", async () => {
    const { host } = fakeHost([pack("A", "ready"), pack("B", "ready"), pack("C", "ready"), pack("D", "download")]);
    const storage = new MemoryStorage();
    storage.setItem(legacyEnabledPacksKey, '["A","B"]');
    const notes = fakeNotes({ loaded: false, failed: false, collections: [] });
    const controller = new SourcesController({ host, settings: new ChatSourceSettings(storage), notes: notes.notes, inShell: true });
    expect(controller.getSnapshot().readiness).toEqual({ ready: false, status: loadingSourcesText, retryOffered: false });
    controller.start();
    await flush();
    expect(controller.isReady()).toBe(false);
    notes.set({ loaded: true, failed: false, collections: [{ id: "n1", status: "ready", indexedDocumentCount: 2 }] });
    expect(controller.isReady()).toBe(true);
    expect(storage.getItem(disabledPacksKey)).toBe('["C"]');
    expect(controller.turnSources()).toEqual({ packIds: ["A", "B"], noteCollectionIds: ["n1"] });
    controller.setPackEnabled("A", false);
    expect(controller.turnSources()).toEqual({ packIds: ["B"], noteCollectionIds: ["n1"] });
  });

  test("a pack whose update downloads keeps answering and stays installed, after a reload and after another pack's failed download", async () => {
    const updating = { ...pack("A", "downloading"), downloadPercent: 30, installed: true };
    const notes = fakeNotes({ loaded: true, failed: false, collections: [] });
    const ready = async (catalogue: unknown[]) => {
      const fake = fakeHost(catalogue);
      const controller = new SourcesController({ host: fake.host, settings: new ChatSourceSettings(new MemoryStorage()), notes: notes.notes, inShell: true });
      controller.start();
      await flush();
      expect(controller.isReady()).toBe(true);
      return { ...fake, controller };
    };
    // A page opened while the update runs: the listing says the pack is still installed.
    const reloaded = await ready([updating, pack("B", "download"), { ...pack("C", "downloading"), downloadPercent: 5, installed: false }]);
    expect(reloaded.controller.turnSources()).toEqual({ packIds: ["A"], noteCollectionIds: [] });
    expect(reloaded.controller.installedPackIds()).toEqual(["A"]);

    // The page that started the update: another pack's failed download reads the catalogue
    // again, which now lists the update as running.
    const same = await ready([pack("A", "updateAvailable"), pack("B", "download")]);
    void same.controller.packs.download("A");
    await flush();
    same.state.catalogue = [updating, pack("B", "download")];
    const other = same.controller.packs.download("B");
    await flush();
    same.pending.get("B")!.reject(newNamedError("http", "HTTP 404"));
    await other;
    await vi.waitFor(() => expect(same.controller.packs.getSnapshot().packs[0]!.status).toBe("downloading"));
    expect(same.controller.packs.getSnapshot().errors).toEqual({ B: "The knowledge pack is currently unavailable. Please try again later." });
    expect(same.controller.turnSources()).toEqual({ packIds: ["A"], noteCollectionIds: [] });
  });

  test("a failed catalogue offers Retry, which loads the catalogue and the notes again", async () => {
    const { host, state } = fakeHost([pack("A", "ready")]);
    state.catalogueFails = newNamedError("http", "503");
    const notes = fakeNotes({ loaded: true, failed: false, collections: [] });
    const controller = new SourcesController({ host, settings: new ChatSourceSettings(new MemoryStorage()), notes: notes.notes, inShell: true });
    controller.start();
    await flush();
    expect(controller.getSnapshot().readiness).toEqual({ ready: false, status: sourcesFailedText, retryOffered: true });
    state.catalogueFails = undefined;
    controller.retrySources();
    await flush();
    expect(controller.isReady()).toBe(true);
    expect(notes.retries()).toBe(1);
  });
});
