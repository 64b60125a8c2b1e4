// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, onTestFinished, test, vi } from "vitest";
import type { MiniDialogAttributes } from "../../dialogs/mini_dialog_state";
import { BaseContext } from "../../frame/base_context";
import { fakeModelHost, runningElsewhere } from "../../testing/fake_model_host";
import { useTestRoot } from "../../testing/react_root";
import { gateButtonEnabled, gateButtonLabel, gateStatusLine, isGateShown } from "./gate_texts";
import { ModelManager, type ModelSettings } from "./model_manager";
import { useModelGate, type ModelGate } from "./use_model_gate";

const view = useTestRoot();

// The page as the gate sees it after a reload: a new manager, the first check still to run.
async function reloadedGate(fake: ReturnType<typeof fakeModelHost>) {
  const dialogs: MiniDialogAttributes[] = [];
  const manager = new ModelManager(fake.host, { followIntervalMs: 5 });
  const latest: { gate?: ModelGate } = {};
  function Probe({ settingsKey }: { settingsKey: string }) {
    latest.gate = useModelGate(manager, JSON.parse(settingsKey) as ModelSettings, settingsKey, true);
    return null;
  }
  // The page with these effective settings (as their key).
  const show = (settingsKey: string) =>
    view.render(
      <BaseContext.Provider value={{ showMiniDialog: (d) => dialogs.push(d), onGenericError: () => undefined }}>
        <Probe settingsKey={settingsKey} />
      </BaseContext.Provider>,
    );
  await show("{}");
  const gate = () => latest.gate!;
  const line = () => gateStatusLine(gate().status, gate().progress, gate().estimate, gate().downloadFailed);
  return { gate, line, dialogs, show };
}

const waitLong = { timeout: 5000 };

describe("the gate after a reload during a download", () => {
  test("the running download's progress turns the gate to it; it opens when that download ends", async () => {
    const fake = fakeModelHost({ downloaded: false });
    const end = runningElsewhere(fake);
    const { gate, line, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    await vi.waitFor(() => expect(fake.listening("llm-download-progress")).toBe(true));
    fake.emit("llm-download-progress", { percent: 30, status: "model.gguf", bytesDownloaded: 3072, totalBytes: 10240 });
    await vi.waitFor(() => expect(gate().status).toBe("downloading"));
    // It starts from what the running download had reached.
    await vi.waitFor(() => expect(line()).toBe("Downloading... 3.0 KB / 10 KB"));
    expect(gateButtonEnabled(gate().status)).toBe(false);
    fake.emit("llm-download-progress", { percent: 60, status: "model.gguf", bytesDownloaded: 6144, totalBytes: 10240 });
    await vi.waitFor(() => expect(line()).toBe("Downloading... 6.0 KB / 10 KB"));
    end();
    await vi.waitFor(() => expect(gate().status).toBe("ready"));
    expect(gate().error).toBeUndefined();
    expect(dialogs).toEqual([]);
  });

  test("Download while the earlier download runs joins it instead of failing", async () => {
    const fake = fakeModelHost({ downloaded: false });
    const end = runningElsewhere(fake);
    const { gate, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(fake.calls.filter((c) => c === "llm_download_model").length).toBeGreaterThan(1));
    expect(gate().status).toBe("downloading");
    expect(gate().error).toBeUndefined();
    expect(dialogs).toEqual([]);
    end();
    await vi.waitFor(() => expect(gate().status).toBe("ready"));
    expect(dialogs).toEqual([]);
  });

  test("a download that breaks off says so in words, and the card shows what it still has to fetch", async () => {
    const fake = fakeModelHost({ downloaded: false });
    // The back end counts what the broken download kept.
    fake.handlers.llm_model_download_size = () => (fake.calls.includes("llm_download_model") ? 6144 : 10240);
    fake.handlers.llm_download_model = () => {
      // The last record comes too soon after the one before to be shown at once.
      fake.emit("llm-download-progress", { percent: 40, status: "model.gguf", bytesDownloaded: 4096, totalBytes: 10240 });
      fake.emit("llm-download-progress", { percent: 50, status: "model.gguf", bytesDownloaded: 5120, totalBytes: 10240 });
      throw { name: "network", message: "Failed to download model.gguf: network: transfer closed with 206528 bytes remaining to read" };
    };
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const { gate, line, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(gate().status).toBe("error"));
    // The record that was waiting is not shown over the failure.
    await act(async () => vi.advanceTimersByTime(1000));
    const text = "The connection to the download server failed. Check your internet connection and try again.";
    expect(gate().error).toBe(text);
    await vi.waitFor(() => expect(line()).toBe("Approx. 6.0 KB"));
    expect(gateButtonLabel(gate().status)).toBe("Retry");
    expect(dialogs).toMatchObject([{ title: "Model error", message: text }]);
    // The dialog has said it: the card's copy is no second announcement.
    expect(gate().errorInDialog).toBe(true);
  });

  test("a download that breaks off never reads as a model that would not load, also while its size is asked", async () => {
    const fake = fakeModelHost({ downloaded: false });
    let answerSize: (size: number) => void = () => undefined;
    fake.handlers.llm_model_download_size = () => (fake.calls.includes("llm_download_model") ? new Promise((done) => (answerSize = done)) : 10240);
    fake.handlers.llm_download_model = () => {
      throw { name: "storage_full", message: "Failed to download model.gguf: not enough storage space" };
    };
    const { gate, line } = await reloadedGate(fake);
    await vi.waitFor(() => expect(line()).toBe("Approx. 10 KB"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(gate().status).toBe("error"));
    await vi.waitFor(() => expect(fake.calls.filter((c) => c === "llm_model_download_size")).toHaveLength(2));
    expect(line()).toBe("Approx. size varies by model");
    await act(async () => answerSize(4096));
    await vi.waitFor(() => expect(line()).toBe("Approx. 4.0 KB"));
    expect(gate().error).toBe("There isn't enough free disk space for the model. Free up some space and try again.");
  });

  test("a model that does not load keeps the fixed line, and its text is the card's own announcement", async () => {
    const fake = fakeModelHost({ downloaded: true });
    fake.handlers.llm_load_model = () => {
      throw { name: "llm", message: "no compute back end found" };
    };
    const { gate, line, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("error"), waitLong);
    expect(gate().error).toBe("no compute back end found");
    expect(line()).toBe("We couldn't load the model. Try downloading again.");
    expect(gate().errorInDialog).toBe(false);
    expect(dialogs).toEqual([]);
  });
});

// A download the back end holds until it is cancelled (then it answers "cancelled").
function heldDownload(fake: ReturnType<typeof fakeModelHost>) {
  let stop: (() => void) | undefined;
  fake.handlers.llm_download_model = () =>
    new Promise((_, reject) => {
      fake.emit("llm-download-progress", { percent: 20, status: "model.gguf", bytesDownloaded: 2048, totalBytes: 10240 });
      stop = () => reject({ name: "cancelled", message: "Download cancelled" });
    });
  fake.handlers.llm_cancel_model_download = () => {
    stop?.();
    return null;
  };
  fake.handlers.llm_model_download_size = () => 8192;
}

// The gate after a reload, with Download pressed and its first progress shown.
async function downloadingGate(fake: ReturnType<typeof fakeModelHost>) {
  const shown = await reloadedGate(fake);
  await vi.waitFor(() => expect(shown.gate().status).toBe("missing"), waitLong);
  void shown.gate().downloadModel();
  await vi.waitFor(() => expect(shown.line()).toBe("Downloading... 2.0 KB / 10 KB"));
  return shown;
}

describe("stopping a model download", () => {
  test("Cancel stops it: the card offers Download again with what is still missing, and nothing is reported as failed", async () => {
    const fake = fakeModelHost({ downloaded: false });
    heldDownload(fake);
    const { gate, line, dialogs } = await downloadingGate(fake);
    expect(gateButtonLabel(gate().status, gate().progress)).toBe("Downloading...");
    await act(async () => gate().cancelDownload());
    await vi.waitFor(() => expect(gate().status).toBe("missing"));
    expect(fake.calls).toContain("llm_cancel_model_download");
    await vi.waitFor(() => expect(line()).toBe("Approx. 8.0 KB"));
    expect(gate().error).toBeUndefined();
    expect(gate().downloading).toBe(false);
    expect(dialogs).toEqual([]);
  });

  test("Cancel of a download followed after a reload stops it, and no new download is asked for", async () => {
    const fake = fakeModelHost({ downloaded: false });
    runningElsewhere(fake);
    fake.handlers.llm_cancel_model_download = () => null;
    const { gate, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(fake.calls.filter((c) => c === "llm_download_model").length).toBeGreaterThan(1));
    await act(async () => gate().cancelDownload());
    await vi.waitFor(() => expect(gate().status).toBe("missing"));
    const asked = fake.calls.filter((c) => c === "llm_download_model").length;
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fake.calls.filter((c) => c === "llm_download_model").length).toBe(asked);
    expect(dialogs).toEqual([]);
  });

  test("settings saved during a download stop it, and the chosen model is checked", async () => {
    const fake = fakeModelHost({ downloaded: false });
    heldDownload(fake);
    const { gate, dialogs } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(gate().status).toBe("downloading"));
    // The installed model is chosen again.
    fake.setDownloaded(true);
    await act(async () => gate().markChecking(true));
    expect(fake.calls).toContain("llm_cancel_model_download");
    await vi.waitFor(() => expect(gate().status).toBe("ready"), waitLong);
    expect(gate().error).toBeUndefined();
    expect(dialogs).toEqual([]);
  });
});

describe("model settings saved during a model download", () => {
  test("saved unchanged, nothing changes: the download goes on and its progress shows", async () => {
    const fake = fakeModelHost({ downloaded: false });
    heldDownload(fake);
    const { gate, line, dialogs } = await downloadingGate(fake);
    await act(async () => gate().markChecking(false));
    expect(fake.calls).not.toContain("llm_cancel_model_download");
    expect(gate().status).toBe("downloading");
    fake.emit("llm-download-progress", { percent: 40, status: "model.gguf", bytesDownloaded: 4096, totalBytes: 10240 });
    await vi.waitFor(() => expect(line()).toBe("Downloading... 4.0 KB / 10 KB"));
    expect(gate().downloading).toBe(true);
    expect(dialogs).toEqual([]);
  });

  test.each([
    ["finishes", "ready"],
    ["breaks off", "error"],
  ])("only the context length saved, the download goes on; when it %s the gate shows that, and a model loads with the new length", async (_, end) => {
    const fake = fakeModelHost({ downloaded: false });
    let finish: (failure?: unknown) => void = () => undefined;
    fake.handlers.llm_download_model = () =>
      new Promise((done, fail) => {
        fake.emit("llm-download-progress", { percent: 20, status: "model.gguf", bytesDownloaded: 2048, totalBytes: 10240 });
        finish = (failure) => (failure ? fail(failure) : done(null));
      });
    const contexts: number[] = [];
    fake.handlers.llm_create_context = (a) => {
      contexts.push((a.params as { context_size: number }).context_size);
      return contexts.at(-1);
    };
    // The time a check waits for the page to be idle passes at will.
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const { gate, line, dialogs, show } = await reloadedGate(fake);
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    void gate().downloadModel();
    await vi.waitFor(() => expect(line()).toBe("Downloading... 2.0 KB / 10 KB"));
    await act(async () => {
      gate().markChecking(false);
      await show('{"contextLength":4096}');
    });
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(fake.calls).not.toContain("llm_cancel_model_download");
    expect(gate().status).toBe("downloading");
    expect(line()).toBe("Downloading... 2.0 KB / 10 KB");
    if (end === "error") {
      await act(async () => finish({ name: "network", message: "Failed to download model.gguf: network: reset" }));
      await vi.waitFor(() => expect(gate().status).toBe("error"));
      await act(async () => vi.advanceTimersByTimeAsync(2500));
      expect(gate().status).toBe("error");
      expect(gate().error).toBe("The connection to the download server failed. Check your internet connection and try again.");
      expect(dialogs).toHaveLength(1);
      // Retry downloads, and loads the model with the length saved.
      void gate().downloadModel();
      await vi.waitFor(() => expect(line()).toBe("Downloading... 2.0 KB / 10 KB"));
    }
    fake.setDownloaded(true);
    await act(async () => finish());
    await vi.waitFor(() => expect(gate().status).toBe("ready"), waitLong);
    await vi.waitFor(() => expect(contexts.at(-1)).toBe(4096), waitLong);
    expect(gate().status).toBe("ready");
    expect(fake.calls).not.toContain("llm_cancel_model_download");
  });

  test("another model saved: its card shows its own size and Download, never the stopped download's progress; the first again shows what is left of it", async () => {
    const fake = fakeModelHost({ downloaded: false });
    heldDownload(fake);
    const small = { id: "small", title: "Small", url: "u", sha256: "s", mmprojUrl: null, mmprojSha256: null };
    const big = { ...small, id: "big", title: "Big" };
    fake.handlers.desktop_model_policy = () => ({ defaultModel: small, visibleModels: [small, big], allowedPreferredModels: [small, big] });
    // What the back end still needs of each: the first keeps what its download fetched.
    fake.handlers.llm_model_download_size = (a) => (a.modelId === "big" ? 20480 : 8192);
    const { gate, line, dialogs, show } = await downloadingGate(fake);
    await act(async () => {
      gate().markChecking(true);
      await show('{"modelId":"big"}');
    });
    expect(fake.calls).toContain("llm_cancel_model_download");
    // Checking meanwhile: no progress is left for the composer's bar either.
    expect(gate().progress).toBeUndefined();
    await vi.waitFor(() => expect(gate().status).toBe("missing"), waitLong);
    await vi.waitFor(() => expect(line()).toBe("Approx. 20 KB"));
    expect(gateButtonLabel(gate().status, gate().progress)).toBe("Download");
    expect(gate().downloading).toBe(false);
    await act(async () => {
      gate().markChecking(true);
      await show("{}");
    });
    await vi.waitFor(() => expect(line()).toBe("Approx. 8.0 KB"), waitLong);
    expect(gate().error).toBeUndefined();
    expect(dialogs).toEqual([]);
  });
});

describe("settings changed while a reply is made", () => {
  test("the check waits for the reply's end, so the chat and its Stop stay in view; then a missing model shows the card", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestIdleCallback", "cancelIdleCallback", "Date"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const fake = fakeModelHost({ downloaded: true });
    const manager = new ModelManager(fake.host, { followIntervalMs: 5 });
    const latest: { gate?: ModelGate } = {};
    function Probe({ settingsKey, replyRunning }: { settingsKey: string; replyRunning: boolean }) {
      latest.gate = useModelGate(manager, JSON.parse(settingsKey) as never, settingsKey, true, replyRunning);
      return null;
    }
    const show = (settingsKey: string, replyRunning: boolean) =>
      view.render(
        <BaseContext.Provider value={{ showMiniDialog: () => undefined, onGenericError: () => undefined }}>
          <Probe settingsKey={settingsKey} replyRunning={replyRunning} />
        </BaseContext.Provider>,
      );
    const statusChecks = () => fake.calls.filter((c) => c === "llm_model_status").length;
    await show("{}", false);
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(latest.gate!.status).toBe("ready");
    // A reply runs; another model, not downloaded, is saved meanwhile.
    await show("{}", true);
    fake.setDownloaded(false);
    const before = statusChecks();
    await show('{"modelId":"big"}', true);
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(statusChecks()).toBe(before);
    expect(isGateShown(latest.gate!.status)).toBe(false);
    // The reply has ended: the change is checked now.
    await show('{"modelId":"big"}', false);
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(latest.gate!.status).toBe("missing");
    expect(statusChecks()).toBeGreaterThan(before);
    // The next reply does not check the same settings again.
    const checked = statusChecks();
    await show('{"modelId":"big"}', true);
    await show('{"modelId":"big"}', false);
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(statusChecks()).toBe(checked);
  });

  test("settings saved unchanged are checked again: the gate does not stay at checking", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestIdleCallback", "cancelIdleCallback", "Date"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const fake = fakeModelHost({ downloaded: true });
    const manager = new ModelManager(fake.host, { followIntervalMs: 5 });
    const latest: { gate?: ModelGate } = {};
    function Probe({ replyRunning }: { replyRunning: boolean }) {
      latest.gate = useModelGate(manager, {}, "{}", true, replyRunning);
      return null;
    }
    const show = (replyRunning: boolean) =>
      view.render(
        <BaseContext.Provider value={{ showMiniDialog: () => undefined, onGenericError: () => undefined }}>
          <Probe replyRunning={replyRunning} />
        </BaseContext.Provider>,
      );
    await show(false);
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(latest.gate!.status).toBe("ready");
    await act(async () => latest.gate!.markChecking(false));
    expect(latest.gate!.status).toBe("checking");
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(latest.gate!.status).toBe("ready");
    expect(latest.gate!.loadedModelName).toBe("Small");
    // Saved during a reply, they are checked once it has ended.
    await show(true);
    await act(async () => latest.gate!.markChecking(false));
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(latest.gate!.status).toBe("checking");
    await show(false);
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(latest.gate!.status).toBe("ready");
  });
});
