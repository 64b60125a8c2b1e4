// The packs catalogue and its downloads, outside React: the catalogue list, whether it loads or
// failed, and per pack the running download's percent and the last error text. A download the
// catalogue lists as running that this page life did not start (one from before a reload) is
// followed to its end. Views read the snapshot through useSyncExternalStore.
import { log } from "../../logging/log";
import type { ModelHost } from "../model/engine";
import { normaliseModelError } from "../model/model_errors";
import { packErrorText } from "./pack_texts";
import { isInstalled } from "./sources_readiness";

export interface PackAttribution {
  licenseLabel: string;
  credit: string;
  modificationNotice: string;
  publicPackUrl: string;
  licenseUrl: string;
}

export interface Pack {
  stableId: string;
  label: string;
  status: string;
  downloadSizeBytes: number;
  attribution: PackAttribution;
  // With status "downloading": the percent the running download last reported, and whether an
  // installed revision is still searched meanwhile (an update).
  downloadPercent?: number;
  installed?: boolean;
  // The code of the pack's last failed download.
  downloadError?: string;
}

export interface PacksSnapshot {
  packs: readonly Pack[];
  loading: boolean;
  loaded: boolean;
  error?: string;
  // Present only while the pack's download runs.
  percents: Readonly<Record<string, number>>;
  errors: Readonly<Record<string, string>>;
}

type Loose = Record<string, unknown>;
const text = (o: Loose, key: string) => (typeof o[key] === "string" ? (o[key] as string) : "");

export function readPack(value: unknown): Pack | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const p = value as Loose;
  if (typeof p.stableId !== "string" || !p.stableId) return undefined;
  const a = (typeof p.attribution === "object" && p.attribution !== null ? p.attribution : {}) as Loose;
  return {
    stableId: p.stableId,
    label: text(p, "label") || p.stableId,
    status: text(p, "status"),
    downloadSizeBytes: typeof p.downloadSizeBytes === "number" && Number.isFinite(p.downloadSizeBytes) ? p.downloadSizeBytes : 0,
    attribution: {
      licenseLabel: text(a, "licenseLabel"),
      credit: text(a, "credit"),
      modificationNotice: text(a, "modificationNotice"),
      publicPackUrl: text(a, "publicPackUrl"),
      licenseUrl: text(a, "licenseUrl"),
    },
    ...(typeof p.downloadPercent === "number" && Number.isFinite(p.downloadPercent) ? { downloadPercent: p.downloadPercent } : {}),
    ...(typeof p.installed === "boolean" ? { installed: p.installed } : {}),
    ...(typeof p.downloadError === "string" && p.downloadError ? { downloadError: p.downloadError } : {}),
  };
}

export function readCatalogue(value: unknown): Pack[] {
  if (!Array.isArray(value)) throw new Error("The packs catalogue is not a list");
  return value.flatMap((v) => readPack(v) ?? []);
}

export interface PackSwitches {
  setPackEnabled(id: string, enabled: boolean, installedIds: string[]): void;
}

export class PackCatalogue {
  #host: ModelHost;
  #switches: PackSwitches;
  #snapshot: PacksSnapshot = { packs: [], loading: false, loaded: false, percents: {}, errors: {} };
  #listeners = new Set<() => void>();
  #refreshing: Promise<void> | undefined;
  #running = new Set<string>();
  #cancelled = new Set<string>();
  #followIntervalMs: number;

  constructor(host: ModelHost, switches: PackSwitches, { followIntervalMs = 1000 }: { followIntervalMs?: number } = {}) {
    this.#host = host;
    this.#switches = switches;
    this.#followIntervalMs = followIntervalMs;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): PacksSnapshot => this.#snapshot;

  #update(change: Partial<PacksSnapshot>): void {
    this.#snapshot = { ...this.#snapshot, ...change };
    for (const listener of [...this.#listeners]) listener();
  }

  #setPercent(id: string, percent: number | undefined): void {
    const percents = { ...this.#snapshot.percents };
    if (percent === undefined) delete percents[id];
    else percents[id] = percent;
    this.#update({ percents });
  }

  #setError(id: string, error: string | undefined): void {
    const errors = { ...this.#snapshot.errors };
    if (error === undefined) delete errors[id];
    else errors[id] = error;
    this.#update({ errors });
  }

  // A call while one runs shares it.
  refresh(): Promise<void> {
    this.#refreshing ??= (async () => {
      this.#update({ loading: true, error: undefined });
      try {
        const packs = readCatalogue(await this.#host.call("knowledge_catalog", {}));
        this.#update({ packs, loaded: true });
        for (const pack of packs) if (pack.status === "downloading" && !this.#running.has(pack.stableId)) void this.#follow(pack);
      } catch (e) {
        log.error("Failed to refresh Avno Packs", e);
        this.#update({ error: packErrorText(e) });
      } finally {
        this.#refreshing = undefined;
        this.#update({ loading: false });
      }
    })();
    return this.#refreshing;
  }

  isDownloading(id: string): boolean {
    return this.#running.has(id);
  }

  async download(id: string): Promise<void> {
    if (this.#running.has(id)) return;
    this.#running.add(id);
    const before = this.#snapshot.packs.find((p) => p.stableId === id);
    const wasInstalled = before !== undefined && isInstalled(before);
    const installedBefore = this.#snapshot.packs.filter(isInstalled).map((p) => p.stableId);
    this.#setError(id, undefined);
    this.#setPercent(id, 0);
    let unlisten: (() => void) | undefined;
    try {
      unlisten = await this.#host.listen("knowledge-download-progress", (payload) => {
        const p = (payload ?? {}) as { stableId?: unknown; percent?: unknown };
        if (p.stableId === id && typeof p.percent === "number" && this.#running.has(id)) this.#setPercent(id, p.percent);
      });
      const answer = readPack(await this.#host.call("knowledge_download_pack", { stableId: id }));
      // A pack downloaded for the first time is on, whatever an earlier switch said.
      if (!wasInstalled) this.#switches.setPackEnabled(id, true, installedBefore);
      if (answer) this.#update({ packs: this.#snapshot.packs.map((p) => (p.stableId === id ? answer : p)) });
    } catch (e) {
      const error = normaliseModelError(e, "Knowledge pack setup failed");
      if (error.name !== "cancelled") {
        log.error("Failed to download Avno Pack", error);
        this.#setError(id, packErrorText(error));
      }
      void this.refresh();
    } finally {
      unlisten?.();
      this.#running.delete(id);
      this.#cancelled.delete(id);
      this.#setPercent(id, undefined);
    }
  }

  // Progress events reach every page, but the download's answer only the page life that asked
  // for it, so the end of one started before a reload is learnt from the catalogue, asked again
  // until the pack is no longer downloading.
  async #follow(pack: Pack): Promise<void> {
    const id = pack.stableId;
    this.#running.add(id);
    this.#setError(id, undefined);
    this.#setPercent(id, pack.downloadPercent ?? 0);
    let unlisten: (() => void) | undefined;
    try {
      unlisten = await this.#host.listen("knowledge-download-progress", (payload) => {
        const p = (payload ?? {}) as { stableId?: unknown; percent?: unknown };
        if (p.stableId === id && typeof p.percent === "number") this.#setPercent(id, p.percent);
      });
      let now: Pack | undefined = pack;
      let told = false;
      while (now?.status === "downloading") {
        await new Promise((resolve) => setTimeout(resolve, this.#followIntervalMs));
        try {
          now = readCatalogue(await this.#host.call("knowledge_catalog", {})).find((p) => p.stableId === id);
        } catch (e) {
          if (!told) log.error("Failed to refresh Avno Packs", e);
          told = true;
          continue;
        }
        const next = now;
        if (next) this.#update({ packs: this.#snapshot.packs.map((p) => (p.stableId === id ? next : p)) });
      }
      // Its answer went to the page life that started it, the cause of a failure is listed; a
      // cancel shows nothing.
      if (now?.status !== "ready" && !this.#cancelled.has(id)) this.#setError(id, packErrorText({ name: now?.downloadError }));
    } finally {
      unlisten?.();
      this.#running.delete(id);
      this.#cancelled.delete(id);
      this.#setPercent(id, undefined);
    }
  }

  // The running download then ends as cancelled and shows nothing.
  async cancel(id: string): Promise<void> {
    if (this.#running.has(id)) this.#cancelled.add(id);
    try {
      await this.#host.call("knowledge_cancel_pack_download", { stableId: id });
    } catch (e) {
      log.error("Failed to cancel Avno Pack download", e);
    }
  }
}
