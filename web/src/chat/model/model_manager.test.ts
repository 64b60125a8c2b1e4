import { describe, expect, test } from "vitest";
import type { ModelHost } from "./engine";
import { ModelManager, type DownloadProgress } from "./model_manager";

// A model back end in memory: status, load, context, download with progress, generation events.
function fakeModelHost(options: { downloaded?: boolean } = {}) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let downloaded = options.downloaded ?? true;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((l) => l(payload));
  const preset = { id: "small", title: "Small", url: "u", sha256: "s", mmprojUrl: null, mmprojSha256: null };
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    llm_init_backend: () => null,
    system_info: () => ({ platform: "linux", totalMemoryBytes: 8 }),
    desktop_model_policy: () => ({ defaultModel: preset, visibleModels: [preset], allowedPreferredModels: [preset] }),
    llm_model_status: () => ({ modelPath: "/m/small/model.gguf", mmprojPath: null, downloaded }),
    llm_free_context: () => null,
    llm_free_model: () => null,
    llm_load_model: () => null,
    llm_create_context: (a) => (a.params as { context_size: number }).context_size,
    llm_download_model: async () => {
      emit("llm-download-progress", { percent: 50, status: "Downloading", bytesDownloaded: 5, totalBytes: 10 });
      emit("llm-download-progress", { percent: 100, status: "Downloading", bytesDownloaded: 10, totalBytes: 10 });
      downloaded = true;
      return null;
    },
    llm_generate_chat_stream: async () => {
      emit("llm-event", { type: "text", job_id: 3, text: "He", token_id: 1 });
      emit("llm-event", { type: "text", job_id: 9, text: "ignored", token_id: 1 });
      emit("llm-event", { type: "text", job_id: 3, text: "llo", token_id: 2 });
      emit("llm-event", { type: "done", summary: { job_id: 3, tokens: 2 } });
      return { job_id: 3, tokens: 2 };
    },
    llm_cancel: () => null,
  };
  const host: ModelHost = {
    async call(command, args) {
      calls.push(command);
      await Promise.resolve();
      const handler = handlers[command];
      if (!handler) throw new Error(`unexpected ${command}`);
      return handler(args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  return { host, calls, handlers, emit };
}

describe("model manager", () => {
  test("two requests for the same model share one load; the silent first gets a progress-wanting joiner its records", async () => {
    const { host, calls } = fakeModelHost();
    const manager = new ModelManager(host);
    const progress: string[] = [];
    manager.onDownloadProgress((p) => progress.push(p.status));
    await Promise.all([manager.ensureModelReady({}, { emitProgress: false }), manager.ensureModelReady({})]);
    expect(calls.filter((c) => c === "llm_load_model")).toHaveLength(1);
    expect(progress).toEqual(["Loading model...", "Ready"]);
    expect(manager.getCurrentModel()?.name).toBe("Small");
    expect(manager.resolveRuntimeSettings({})).toMatchObject({ contextSize: 12000, maxTokens: 2048 });
    // Ready already: nothing is loaded again.
    await manager.ensureModelReady({});
    expect(calls.filter((c) => c === "llm_load_model")).toHaveLength(1);
  });

  test("a missing model fails as model_missing, or is downloaded with capped progress when allowed", async () => {
    const { host } = fakeModelHost({ downloaded: false });
    const manager = new ModelManager(host);
    await expect(manager.ensureModelReady({})).rejects.toMatchObject({ name: "model_missing", message: "Required model assets are not downloaded" });
    const progress: DownloadProgress[] = [];
    manager.onDownloadProgress((p) => progress.push(p));
    await manager.ensureModelReady({}, { downloadIfMissing: true });
    expect(progress.map((p) => p.percent)).toEqual([0, 50, 99, 100, 100]);
    expect(progress[2]).toEqual({ percent: 99, status: "Downloading", bytesDownloaded: 10, totalBytes: 10 });
    expect(manager.isReady()).toBe(true);
  });

  test("a generation keeps to the first job it hears and answers after the done event; a cancel-all fails queued ones", async () => {
    const { host, calls } = fakeModelHost();
    const manager = new ModelManager(host);
    await manager.ensureModelReady({});
    const texts: string[] = [];
    const summary = await manager.generateChatStream({ messages: [{ role: "user", content: "Hi" }] }, (e) => {
      if (e.type === "text") texts.push(e.text);
    });
    expect(summary).toEqual({ job_id: 3, tokens: 2 });
    expect(texts).toEqual(["He", "llo"]);

    let release!: () => void;
    const blocker = manager.queue.run(() => new Promise<void>((r) => (release = r)));
    const queued = manager.generateChatStream({ messages: [] }, () => undefined);
    await manager.cancelGeneration(-1);
    release();
    await blocker;
    await expect(queued).rejects.toMatchObject({ name: "cancelled", message: "Generation cancelled" });
    expect(calls).toContain("llm_cancel");
  });
});
