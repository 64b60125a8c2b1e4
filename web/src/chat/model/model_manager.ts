// The page's one model manager: which model, whether it is loaded, downloading it with
// progress, generations, and lending the model to voice input and retrieval. Every use of the
// model goes through one exclusive queue.
import { log } from "../../logging/log";
import { newNamedError } from "../../logging/named_error";
import { fallbackDefaultModel, readModelPolicy, resolveTargetModel, type ModelEntry, type ModelPolicy } from "./catalogue";
import { computeContextBudget, defaultContextSize, type ContextBudget } from "./context_budget";
import { NativeLlmEngine, type GenerationEvent, type GenerationRequest, type GenerationSummary, type ModelHost } from "./engine";
import { ExclusiveQueue } from "./exclusive_queue";
import { ModelDownloadError, normaliseModelError } from "./model_errors";

export interface ModelSettings {
  modelId?: string;
  contextLength?: number;
}

export interface DownloadProgress {
  percent: number;
  status: string;
  bytesDownloaded?: number;
  totalBytes?: number;
}

export interface Availability {
  model: ModelEntry;
  modelPath: string;
  mmprojPath?: string;
  contextKey: string;
  modelAvailable: boolean;
  mmprojAvailable?: boolean;
}

interface ModelStatus {
  modelPath: string;
  mmprojPath?: string;
  downloaded: boolean;
}

interface LoadedState {
  model?: ModelEntry;
  modelPath?: string;
  mmprojPath?: string;
  contextKey?: string;
  contextSize?: number;
  ready: boolean;
}

const contextKeyOf = (contextSize: number) => JSON.stringify({ contextSize });

function readStatus(value: unknown): ModelStatus {
  const v = (value ?? {}) as { modelPath?: unknown; mmprojPath?: unknown; downloaded?: unknown };
  const status: ModelStatus = { modelPath: typeof v.modelPath === "string" ? v.modelPath : "", downloaded: v.downloaded === true };
  if (typeof v.mmprojPath === "string" && v.mmprojPath.length > 0) status.mmprojPath = v.mmprojPath;
  return status;
}

function readNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// A "llm-download-progress" payload; the percent stays below 100 until the model is loaded.
function readProgress(payload: unknown): DownloadProgress {
  const p = (payload ?? {}) as { percent?: unknown; status?: unknown; bytesDownloaded?: unknown; totalBytes?: unknown };
  const record: DownloadProgress = { percent: Math.min(readNumber(p.percent) ?? 0, 99), status: typeof p.status === "string" ? p.status : "" };
  const done = readNumber(p.bytesDownloaded);
  const total = readNumber(p.totalBytes);
  if (done !== undefined) record.bytesDownloaded = done;
  if (total !== undefined) record.totalBytes = total;
  return record;
}

export class ModelManager {
  readonly engine: NativeLlmEngine;
  readonly queue = new ExclusiveQueue();
  #initializing: Promise<void> | undefined;
  modelPolicy: ModelPolicy | undefined;
  defaultModel: ModelEntry = fallbackDefaultModel;
  #state: LoadedState = { ready: false };
  generationEpoch = 0;
  downloadActive = false;
  #ensureInFlight: { key: string; promise: Promise<void>; emitsProgress: boolean } | undefined;
  #listeners = new Set<(progress: DownloadProgress) => void>();
  // The latest progress of a download this page life did not start.
  #otherProgress: DownloadProgress | undefined;
  // The person stopped the download this page runs or follows.
  #downloadCancelled = false;

  // How often a download that another page life started is asked whether it has ended.
  readonly followIntervalMs: number;

  constructor(
    private readonly host: ModelHost,
    { followIntervalMs = 1000 }: { followIntervalMs?: number } = {},
  ) {
    this.engine = new NativeLlmEngine(host);
    this.followIntervalMs = followIntervalMs;
  }

  initialize(): Promise<void> {
    if (!this.#initializing) {
      this.#initializing = (async () => {
        await this.engine.initBackend();
        await this.#resolveDefaultModelForDevice();
      })();
      this.#initializing.catch(() => {
        this.#initializing = undefined;
      });
    }
    return this.#initializing;
  }

  async #resolveDefaultModelForDevice(): Promise<void> {
    try {
      const info = (await this.host.call("system_info", {})) as { totalMemoryBytes?: unknown } | null;
      const policy = readModelPolicy(await this.host.call("desktop_model_policy", { totalMemoryBytes: info?.totalMemoryBytes ?? null }));
      this.modelPolicy = policy;
      this.defaultModel = policy.defaultModel;
    } catch (e) {
      log.error("Failed to resolve device-specific default model", e);
    }
  }

  onDownloadProgress(listener: (progress: DownloadProgress) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #emit(progress: DownloadProgress): void {
    for (const listener of [...this.#listeners]) listener(progress);
  }

  getDefaultModel(): ModelEntry {
    return this.defaultModel;
  }
  getCurrentModel(): ModelEntry | undefined {
    return this.#state.model;
  }
  getCurrentMmprojPath(): string | undefined {
    return this.#state.mmprojPath;
  }
  isReady(): boolean {
    return this.#state.ready;
  }

  getResolvedModelPresets(): { id: string; name: string }[] | undefined {
    if (!this.modelPolicy) return undefined;
    return this.modelPolicy.visibleModels.filter((m) => m.id !== this.defaultModel.id).map(({ id, name }) => ({ id, name }));
  }

  resolveRuntimeSettings(settings: ModelSettings, reuseLoaded = true): ContextBudget & { model: ModelEntry } {
    const model = resolveTargetModel(settings.modelId, this.modelPolicy, this.defaultModel);
    let size = settings.contextLength ?? defaultContextSize;
    computeContextBudget(size, 1);
    const s = this.#state;
    if (reuseLoaded && s.ready && s.model?.id === model.id && s.contextKey === contextKeyOf(size) && s.contextSize !== undefined) size = s.contextSize;
    return { model, ...computeContextBudget(size) };
  }

  async #status(modelId: string): Promise<ModelStatus> {
    return readStatus(await this.engine.call("llm_model_status", { modelId }, "Failed to read the model status"));
  }

  async checkModelAvailability(settings: ModelSettings): Promise<Availability> {
    await this.initialize();
    const { model, contextSize } = this.resolveRuntimeSettings(settings, false);
    const status = await this.#status(model.id);
    const availability: Availability = { model, modelPath: status.modelPath, contextKey: contextKeyOf(contextSize), modelAvailable: status.downloaded };
    if (status.mmprojPath !== undefined) {
      availability.mmprojPath = status.mmprojPath;
      availability.mmprojAvailable = status.downloaded;
    }
    return availability;
  }

  // Whether the model the settings choose has a picture reader, as its status names one: known
  // before the gate has checked the model.
  async readsPictures(settings: ModelSettings): Promise<boolean> {
    return (await this.checkModelAvailability(settings)).mmprojPath !== undefined;
  }

  async estimateMissingModelDownloadSize(settings: ModelSettings): Promise<number | undefined> {
    await this.initialize();
    const { model } = this.resolveRuntimeSettings(settings, false);
    return readNumber(await this.engine.call("llm_model_download_size", { modelId: model.id }, "Failed to estimate model download size"));
  }

  async ensureModelReady(settings: ModelSettings, { emitProgress = true, downloadIfMissing = false } = {}): Promise<void> {
    await this.initialize();
    const { model, contextSize } = this.resolveRuntimeSettings(settings, false);
    const contextKey = contextKeyOf(contextSize);
    const status = await this.#status(model.id);
    const key = JSON.stringify({ modelId: model.id, modelPath: status.modelPath, mmprojPath: status.mmprojPath ?? null, contextKey });
    const running = this.#ensureInFlight;
    if (running && running.key === key) {
      if (emitProgress && !running.emitsProgress) {
        this.#emit({ percent: 100, status: "Loading model..." });
        await running.promise;
        this.#emit({ percent: 100, status: "Ready" });
        return;
      }
      return running.promise;
    }
    if (running) await running.promise.catch(() => undefined);
    const promise = this.queue.run(() => this.#makeReady(model, contextSize, contextKey, emitProgress, downloadIfMissing));
    const entry = { key, promise, emitsProgress: emitProgress };
    this.#ensureInFlight = entry;
    try {
      await promise;
    } finally {
      if (this.#ensureInFlight === entry) this.#ensureInFlight = undefined;
    }
  }

  async #makeReady(model: ModelEntry, contextSize: number, contextKey: string, emitProgress: boolean, downloadIfMissing: boolean): Promise<void> {
    const status = await this.#status(model.id);
    const s = this.#state;
    if (status.downloaded && s.model?.id === model.id && s.modelPath === status.modelPath && s.contextKey === contextKey && s.mmprojPath === status.mmprojPath) {
      s.ready = true;
      if (emitProgress) this.#emit({ percent: 100, status: "Ready" });
      return;
    }
    this.#state.ready = false;
    await this.engine.freeContext();
    await this.engine.freeModel();
    this.invalidateModelState();
    const again = await this.#status(model.id);
    if (!again.downloaded) {
      if (!downloadIfMissing) throw newNamedError("model_missing", "Required model assets are not downloaded");
      await this.#download(model.id);
    }
    if (emitProgress) this.#emit({ percent: 100, status: "Loading model..." });
    await this.engine.loadModel(again.modelPath);
    const created = await this.engine.createContext(contextSize);
    this.#state = { model, modelPath: again.modelPath, mmprojPath: again.mmprojPath, contextKey, contextSize: created, ready: true };
    if (emitProgress) this.#emit({ percent: 100, status: "Ready" });
  }

  async #download(modelId: string): Promise<void> {
    this.downloadActive = true;
    this.#downloadCancelled = false;
    // A download this request joins starts from what it had reached.
    this.#emit(this.#otherProgress ?? { percent: 0, status: "Starting download...", bytesDownloaded: 0, totalBytes: 0 });
    const unlisten = await this.host.listen("llm-download-progress", (payload) => {
      // A cancel that reached the back end before its download had begun is sent again.
      if (this.#downloadCancelled) void this.#sendCancel();
      else this.#emit(readProgress(payload));
    });
    try {
      let told = false;
      while (!(await this.#requestDownload(modelId))) {
        if (this.#downloadCancelled) throw new ModelDownloadError("cancelled", "Download cancelled");
        // The back end runs one model download at a time; one started before a reload goes on.
        // Its end has no event of its own, so it is asked again until it takes this request:
        // then it answers at once when the files are in place, or downloads what is missing.
        if (!told) log.info("A model download is already running; the page follows it");
        told = true;
        await new Promise((resolve) => setTimeout(resolve, this.followIntervalMs));
        if (this.#downloadCancelled) throw new ModelDownloadError("cancelled", "Download cancelled");
      }
    } finally {
      unlisten();
      this.downloadActive = false;
      this.#otherProgress = undefined;
    }
  }

  // True when the back end downloaded (or had) the files, false while another download runs.
  async #requestDownload(modelId: string): Promise<boolean> {
    try {
      await this.host.call("llm_download_model", { modelId });
      return true;
    } catch (e) {
      const error = normaliseModelError(e, "Failed to download the model");
      if (error.name === "download_active") return false;
      log.error("Failed to download the model", error);
      throw new ModelDownloadError(error.name, error.message);
    }
  }

  // Stops the model download this page runs or follows: it ends as "cancelled", and the files
  // it fetched so far stay for a later download to go on from.
  async cancelModelDownload(): Promise<void> {
    if (!this.downloadActive) return;
    this.#downloadCancelled = true;
    await this.#sendCancel();
  }

  async #sendCancel(): Promise<void> {
    try {
      await this.host.call("llm_cancel_model_download", {});
    } catch (e) {
      log.error("Failed to cancel the model download", e);
    }
  }

  // Progress of a model download that this page life is not running: one started before a
  // reload reports to the reloaded page.
  onOtherDownload(listener: (progress: DownloadProgress) => void): Promise<() => void> {
    return this.host.listen("llm-download-progress", (payload) => {
      if (this.downloadActive) return;
      this.#otherProgress = readProgress(payload);
      listener(this.#otherProgress);
    });
  }

  async generateChatStream(request: GenerationRequest, onEvent: (event: GenerationEvent) => void): Promise<GenerationSummary> {
    const epoch = this.generationEpoch;
    return this.queue.run(async () => {
      if (epoch !== this.generationEpoch) throw newNamedError("cancelled", "Generation cancelled");
      const size = this.#state.contextSize;
      const sized = size !== undefined ? { ...request, maxTokens: computeContextBudget(size, request.maxTokens).maxTokens } : request;
      return this.engine.generateChatStream(sized, onEvent);
    });
  }

  async prewarmImageInferenceIfAvailable(settings: ModelSettings): Promise<void> {
    const availability = await this.checkModelAvailability(settings);
    if (!availability.modelAvailable || !availability.mmprojAvailable) return;
    await this.ensureModelReady(settings, { emitProgress: false });
    const mmproj = this.#state.mmprojPath ?? availability.mmprojPath;
    if (mmproj) await this.engine.prewarmMultimodalContext(mmproj);
  }

  async cancelGeneration(jobId: number): Promise<void> {
    if (jobId < 1) this.generationEpoch += 1;
    await this.engine.cancel(jobId);
  }

  resetContext(contextSize?: number): Promise<void> {
    return this.queue.run(async () => {
      this.#state.ready = false;
      await this.engine.freeContext();
      this.#state.contextKey = undefined;
      this.#state.contextSize = undefined;
      if (this.#state.model) {
        const size = contextSize ?? defaultContextSize;
        this.#state.contextSize = await this.engine.createContext(size);
        this.#state.contextKey = contextKeyOf(size);
        this.#state.ready = true;
      }
    });
  }

  invalidateModelState(): void {
    this.#state = { ready: false };
  }

  async #modelStateEpoch(): Promise<unknown> {
    return this.host.call("llm_model_state_epoch", {});
  }

  withVoiceInput<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    return this.queue.run(async () => {
      const before = await this.#modelStateEpoch();
      signal?.throwIfAborted();
      try {
        return await task();
      } finally {
        const after = await this.#modelStateEpoch().catch(() => undefined);
        // The back end may have released the context under memory pressure.
        if (after === undefined || after !== before) this.invalidateModelState();
      }
    }, signal);
  }

  withKnowledgeRetrieval<T>(task: (retrievalEpoch: unknown) => Promise<T>, isCurrent: () => boolean): Promise<T> {
    return this.queue.run(async () => {
      const retrievalEpoch = await this.host.call("llm_retrieval_epoch", {});
      if (!isCurrent()) throw newNamedError("cancelled", "Knowledge retrieval cancelled");
      const before = await this.#modelStateEpoch();
      const kept = { ...this.#state };
      this.invalidateModelState();
      try {
        return await task(retrievalEpoch);
      } finally {
        try {
          if ((await this.#modelStateEpoch()) === before) this.#state = kept;
        } catch (e) {
          log.error("Failed to reconcile model state after knowledge retrieval", e);
        }
      }
    });
  }
}
