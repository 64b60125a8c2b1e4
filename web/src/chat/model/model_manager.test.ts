import { describe, expect, test, vi } from "vitest";
import { fakeModelHost, runningElsewhere } from "../../testing/fake_model_host";
import { describeModelError, ModelDownloadError } from "./model_errors";
import { ModelManager, type DownloadProgress } from "./model_manager";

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

  test("a download already running is followed, not failed: its progress shows and the model loads once it ends", async () => {
    const fake = fakeModelHost({ downloaded: false });
    const end = runningElsewhere(fake);
    const manager = new ModelManager(fake.host, { followIntervalMs: 5 });
    const others: number[] = [];
    await manager.onOtherDownload((p) => others.push(p.percent));
    fake.emit("llm-download-progress", { percent: 10, status: "model.gguf", bytesDownloaded: 1, totalBytes: 10 });
    expect(others).toEqual([10]);
    const progress: DownloadProgress[] = [];
    manager.onDownloadProgress((p) => progress.push(p));
    const ready = manager.ensureModelReady({}, { downloadIfMissing: true });
    await vi.waitFor(() => expect(fake.calls.filter((c) => c === "llm_download_model").length).toBeGreaterThan(1));
    fake.emit("llm-download-progress", { percent: 40, status: "model.gguf", bytesDownloaded: 4, totalBytes: 10 });
    // While the page follows, the progress is its own, not another's.
    expect(others).toEqual([10]);
    end();
    await ready;
    expect(manager.isReady()).toBe(true);
    // It starts from what the running download had reached, then follows its progress.
    expect(progress.map((p) => [p.percent, p.status])).toEqual([
      [10, "model.gguf"],
      [40, "model.gguf"],
      [100, "Loading model..."],
      [100, "Ready"],
    ]);
    expect(fake.calls.filter((c) => c === "llm_load_model")).toHaveLength(1);
  });

  test("a cancel that reached the back end before its download had begun is sent again once the download shows progress", async () => {
    const fake = fakeModelHost({ downloaded: false });
    let began!: () => void;
    let stop: (() => void) | undefined;
    fake.handlers.llm_download_model = () =>
      new Promise((_, reject) => {
        began = () => {
          stop = () => reject({ name: "cancelled", message: "Download cancelled" });
          fake.emit("llm-download-progress", { percent: 5, status: "model.gguf", bytesDownloaded: 512, totalBytes: 10240 });
        };
      });
    // The first cancel finds nothing running yet; only one sent once the download runs stops it.
    fake.handlers.llm_cancel_model_download = () => {
      stop?.();
      return null;
    };
    const manager = new ModelManager(fake.host);
    const progress: DownloadProgress[] = [];
    manager.onDownloadProgress((p) => progress.push(p));
    const ready = manager.ensureModelReady({}, { downloadIfMissing: true }).catch((e: unknown) => e);
    await vi.waitFor(() => expect(fake.calls).toContain("llm_download_model"));
    await manager.cancelModelDownload();
    const cancels = () => fake.calls.filter((c) => c === "llm_cancel_model_download").length;
    expect(cancels()).toBe(1);
    began();
    await vi.waitFor(() => expect(cancels()).toBe(2));
    expect(await ready).toMatchObject({ name: "cancelled" });
    // The progress of a download the person stopped is not shown.
    expect(progress.map((p) => p.status)).toEqual(["Starting download..."]);
    expect(manager.downloadActive).toBe(false);
  });

  test("a failed download keeps the back end's code and reads as a download failure", async () => {
    const fake = fakeModelHost({ downloaded: false });
    fake.handlers.llm_download_model = () => {
      throw { name: "network", message: "Failed to download model.gguf: network: transfer closed with 206528 bytes remaining to read" };
    };
    const manager = new ModelManager(fake.host);
    const failure = await manager.ensureModelReady({}, { downloadIfMissing: true }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ModelDownloadError);
    expect(failure).toMatchObject({ name: "network" });
    expect(describeModelError(failure)).toBe("The connection to the download server failed. Check your internet connection and try again.");
  });
});
