import { describe, expect, test, vi } from "vitest";
import { MemoryStorage } from "../../testing/memory_storage";
import { fallbackDefaultModel, modelChoices } from "./catalogue";
import { computeContextBudget } from "./context_budget";
import { ExclusiveQueue } from "./exclusive_queue";
import { formatBytes } from "./format_bytes";
import { gateButtonEnabled, gateButtonLabel, gateStatusLine, isFetchingFiles, isGateShown } from "./gate_texts";
import { describeModelError, ModelDownloadError, normaliseModelError } from "./model_errors";
import { builtInSystemPrompt, contextLengthError, effectiveSettings, loadModelSettings, resolveSystemPrompt, saveSystemPrompt } from "./model_settings";
import { scheduleIdle } from "./idle_schedule";
import { throttleProgress } from "./progress_throttle";
import { newNamedError } from "../../logging/named_error";

describe("context budget", () => {
  test.each([
    [12000, undefined, { contextSize: 12000, maxTokens: 2048, inputBudget: 9696 }],
    [4096, undefined, { contextSize: 4096, maxTokens: 1024, inputBudget: 2816 }],
    [1000, 100, { contextSize: 1000, maxTokens: 100, inputBudget: 644 }],
  ])("%i tokens with reply budget %s", (size, reply, expected) => {
    expect(computeContextBudget(size, reply)).toEqual(expected);
  });

  test.each([
    [257, undefined, "Context length must be a whole number greater than 257."],
    [1000.5, undefined, "Context length must be a whole number greater than 257."],
    [2 ** 31, undefined, "Context length must be a whole number greater than 257."],
    [1000, 0, "The response budget must be a positive whole number."],
    [258, undefined, "The 258-token context cannot fit the conversation and response. Increase context length."],
  ])("%s tokens with reply budget %s fails", (size, reply, message) => {
    expect(() => computeContextBudget(size, reply)).toThrow(message);
  });
});

test.each([
  [undefined, "0 B"],
  [0, "0 B"],
  [-5, "0 B"],
  [1023, "1023 B"],
  [1536, "1.5 KB"],
  [12_582_912, "12 MB"],
  [1.5 * 1024 ** 3, "1.5 GB"],
  [3 * 1024 ** 5, "3072 TB"],
])("formatBytes(%s) is %s", (bytes, text) => {
  expect(formatBytes(bytes)).toBe(text);
});

describe("exclusive queue", () => {
  test("tasks run one after the other in queue order; an aborted waiter leaves without letting later ones overtake", async () => {
    const queue = new ExclusiveQueue();
    const order: string[] = [];
    let releaseFirst!: () => void;
    const first = queue.run(
      () =>
        new Promise<void>((resolve) => {
          order.push("first start");
          releaseFirst = () => {
            order.push("first end");
            resolve();
          };
        }),
    );
    const abort = new AbortController();
    const waiting = queue.run(async () => void order.push("aborted ran"), abort.signal);
    const third = queue.run(async () => void order.push("third"));
    await Promise.resolve();
    abort.abort();
    await expect(waiting).rejects.toMatchObject({ name: "AbortError", message: "Operation cancelled" });
    expect(order).toEqual(["first start"]);
    releaseFirst();
    await first;
    await third;
    expect(order).toEqual(["first start", "first end", "third"]);
  });

  test("a failing task does not block the next", async () => {
    const queue = new ExclusiveQueue();
    await expect(queue.run(async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    expect(await queue.run(async () => 7)).toBe(7);
  });
});

describe("progress throttle", () => {
  test("records closer than 120 ms are merged; a final record shows at once and drops the pending one", () => {
    vi.useFakeTimers();
    try {
      let now = 0;
      const shown: string[] = [];
      const throttle = throttleProgress((p) => shown.push(p.status), () => now);
      throttle.push({ percent: 1, status: "a" });
      now = 10;
      throttle.push({ percent: 2, status: "b" });
      now = 50;
      throttle.push({ percent: 3, status: "c" });
      expect(shown).toEqual(["a"]);
      vi.advanceTimersByTime(110);
      expect(shown).toEqual(["a", "c"]);
      now = 200;
      throttle.push({ percent: 50, status: "d" });
      now = 210;
      throttle.push({ percent: 60, status: "e" });
      throttle.push({ percent: 100, status: "done" });
      vi.advanceTimersByTime(500);
      expect(shown).toEqual(["a", "c", "d", "done"]);
      throttle.push({ percent: 10, status: "Ready" });
      expect(shown.at(-1)).toBe("Ready");
    } finally {
      vi.useRealTimers();
    }
  });

  test("a merged record shows with the page's own timers, which a browser calls only on the window", async () => {
    const real = globalThis.setTimeout;
    vi.stubGlobal("setTimeout", function (this: unknown, work: () => void, ms: number) {
      if (this !== undefined && this !== globalThis) throw new TypeError("Illegal invocation");
      return real(work, ms);
    });
    try {
      const shown: string[] = [];
      const throttle = throttleProgress((p) => shown.push(p.status));
      throttle.push({ percent: 1, status: "a" });
      throttle.push({ percent: 2, status: "b" });
      await vi.waitFor(() => expect(shown).toEqual(["a", "b"]));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("gate texts", () => {
  const mb = 1024 * 1024;
  test.each([
    ["missing", undefined, 1.5 * 1024 ** 3, false, "Approx. 1.5 GB"],
    ["missing", undefined, undefined, false, "Approx. size varies by model"],
    ["error", undefined, undefined, false, "We couldn't load the model. Try downloading again."],
    // A failed download: the size it still has to fetch, and no word of loading while that is asked.
    ["error", undefined, 5 * mb, true, "Approx. 5.0 MB"],
    ["error", undefined, undefined, true, "Approx. size varies by model"],
    ["downloading", { percent: 1, status: "x", bytesDownloaded: 12 * mb, totalBytes: 1.5 * 1024 ** 3 }, undefined, false, "Downloading... 12 MB / 1.5 GB"],
    ["downloading", { percent: 0, status: "Starting download...", bytesDownloaded: 0, totalBytes: 0 }, undefined, false, "Starting download..."],
    ["downloading", { percent: 0, status: "" }, undefined, false, "Downloading..."],
    ["preloading", { percent: 0, status: "Loading model..." }, undefined, false, "Loading model..."],
    ["ready", { percent: 100, status: "Ready" }, 7, false, "Approx. 7.0 B"],
  ] as const)("%s with %j, estimate %s and a failed download %s reads %s", (status, progress, estimate, downloadFailed, line) => {
    expect(gateStatusLine(status, progress, estimate, downloadFailed)).toBe(line);
  });

  test("button labels, when it is enabled and when the gate shows", () => {
    const statuses = ["checking", "missing", "preloading", "downloading", "ready", "error"] as const;
    // During a download the button never says "Loading...": that is the load after it.
    expect(statuses.map((s) => gateButtonLabel(s))).toEqual(["Checking...", "Download", "Loading...", "Downloading...", "Download", "Retry"]);
    expect(gateButtonLabel("downloading", { percent: 40, status: "Downloading... 4 MB / 10 MB" })).toBe("Downloading...");
    expect(gateButtonLabel("downloading", { percent: 100, status: "Loading model..." })).toBe("Loading...");
    expect(statuses.filter((s) => isFetchingFiles(s, { percent: 3, status: "Preparing download..." }))).toEqual(["downloading"]);
    expect(isFetchingFiles("downloading", { percent: 100, status: "Loading model..." })).toBe(false);
    expect(statuses.filter(gateButtonEnabled)).toEqual(["missing", "error"]);
    expect(statuses.filter(isGateShown)).toEqual(["missing", "downloading", "error"]);
  });
});

describe("model errors", () => {
  test.each([
    [newNamedError("prompt_too_long", "x"), "Prompt exceeds the model context window. Reduce history or increase context length."],
    [newNamedError("conversation_changed", "x"), "Conversation changed while generating the reply. Retry the reply."],
    [newNamedError("refused.nothing_changed", "x"), "This reply didn't change any To Dos."],
    [newNamedError("http", "Failed to download model.gguf: HTTP 404"), "Failed to download model.gguf: HTTP 404"],
    [new Error(""), "Unknown model error"],
    [newNamedError("toString", "kept"), "kept"],
  ])("%s reads as %s", (error, text) => {
    expect(describeModelError(error)).toBe(text);
  });

  test.each([
    ["network", "The connection to the download server failed. Check your internet connection and try again."],
    ["http", "The download server didn't provide the model just now. Try again later."],
    ["size_mismatch", "The downloaded file didn't have the expected size. Try downloading again."],
    ["validation", "The downloaded model couldn't be verified, so it can't be used. Try downloading again."],
    ["protocol", "The download server answered in a way the download can't use. Try again later."],
    ["storage_full", "There isn't enough free disk space for the model. Free up some space and try again."],
    ["io", "The model couldn't be saved on this computer. Check that the disk has space and can be written to, then try again."],
    ["json", "The download couldn't note its progress on this computer. Try downloading again."],
    ["invalid_target", "This model can't be downloaded because its download details aren't valid."],
    ["cancelled", "The download was stopped before it finished. Try downloading again."],
  ])("a download failing with %s says what happened and what to do, without the back end's text", (code, sentence) => {
    expect(describeModelError(new ModelDownloadError(code, "Failed to download model.gguf: network: Failed to connect to 127.0.0.1 port 9 after 0 ms"))).toBe(sentence);
    expect(describeModelError(new ModelDownloadError(code, ""))).toBe(sentence);
    // The same code from another command keeps its own text.
    expect(describeModelError(newNamedError(code, "The chat store failed"))).toBe("The chat store failed");
  });

  test.each([
    ["not enough storage space: 2576980378 bytes needed, 1181116007 bytes free", "This model needs 2.4 GB of free disk space, and 1.1 GB is free. Free up some space and try again."],
    ["not enough storage space: 512 bytes needed, 0 bytes free", "This model needs 512 B of free disk space, and 0 B is free. Free up some space and try again."],
  ])("a download refused before it began for lack of space names both figures (%s)", (message, text) => {
    expect(describeModelError(new ModelDownloadError("storage_full", message))).toBe(text);
    // Only the download's own refusal: the same words from another command are its message.
    expect(describeModelError(newNamedError("storage_full", message))).toBe(message);
  });

  test("a picture reader that cannot be loaded says so in words, then the engine's text", () => {
    const raw = "Failed to initialize mmproj: gguf_init_from_reader: failed to read header; clip_init: failed to load model '/m/mmproj.gguf'";
    expect(describeModelError(newNamedError("llm", raw))).toBe(
      `The model's picture reader couldn't be loaded, so pictures can't be answered now; its file may be damaged. Questions without a picture still work. (${raw})`,
    );
    // Other engine failures keep their own text.
    expect(describeModelError(newNamedError("llm", "Failed to load image: bad header"))).toBe("Failed to load image: bad header");
    expect(describeModelError(newNamedError("invalid_input", "Failed to initialize mmproj: x"))).toBe("Failed to initialize mmproj: x");
  });

  test("a download failing with a code that has no sentence reads as its text", () => {
    expect(describeModelError(new ModelDownloadError("Error", "Relay failure: gone"))).toBe("Relay failure: gone");
    expect(describeModelError(new ModelDownloadError("lock", ""))).toBe("Unknown model error");
  });

  test("normalisation keeps errors, names objects and falls back", () => {
    const e = new Error("x");
    expect(normaliseModelError(e, "f")).toBe(e);
    expect(normaliseModelError("text", "f").message).toBe("text");
    expect(normaliseModelError({ name: "n", message: "m" }, "f")).toMatchObject({ name: "n", message: "m" });
    expect(normaliseModelError({ name: "n" }, "f")).toMatchObject({ name: "n", message: '{"name":"n"}' });
    expect(normaliseModelError(5, "fallback").message).toBe("fallback");
  });
});

describe("model settings and system prompt", () => {
  test("the context-length field", () => {
    const budget = (n: number) => computeContextBudget(n, 1);
    expect(contextLengthError("12k", budget)).toBe("Enter a number");
    expect(contextLengthError("", budget)).toBeUndefined();
    expect(contextLengthError("257", budget)).toBe("Context length must be a whole number greater than 257.");
    expect(contextLengthError("8192", budget)).toBeUndefined();
    expect(effectiveSettings({ modelId: "", contextLength: "" })).toEqual({});
    expect(effectiveSettings({ modelId: "qwen-0.8b", contextLength: "8192" })).toEqual({ modelId: "qwen-0.8b", contextLength: 8192 });
  });

  test("saving the built-in prompt stores nothing; $date becomes today's date", () => {
    const local = new MemoryStorage();
    expect(saveSystemPrompt(local, `  ${builtInSystemPrompt} `)).toBe(builtInSystemPrompt);
    expect(local.getItem("avno.systemPrompt")).toBeNull();
    expect(saveSystemPrompt(local, " Be brief. ")).toBe("Be brief.");
    expect(local.getItem("avno.systemPrompt")).toBe("Be brief.");
    expect(resolveSystemPrompt("Today is $date, $date", new Date(2026, 0, 31), "en-US")).toBe("Today is 1/31/26, 1/31/26");
    expect(resolveSystemPrompt("  ", new Date(2026, 0, 31), "en-US")).toContain("Current date: 1/31/26");
  });

  test("settings move from the key-value store, and an old custom model is migrated to a preset id", async () => {
    const local = new MemoryStorage();
    const kv = new Map<string, unknown>([["avno.modelSettings", { useCustomModel: true, modelUrl: " http://h/m.gguf ", contextLength: 8192 }]]);
    const migrations: unknown[] = [];
    const stores = {
      local,
      kvGet: async (k: string) => kv.get(k),
      kvRemove: async (k: string) => void kv.delete(k),
      migrateModels: async (url: string | null, mmproj: string | null) => {
        migrations.push([url, mmproj]);
        return url ? "lfm-350m" : null;
      },
    };
    expect(await loadModelSettings(stores)).toEqual({ modelId: "lfm-350m", contextLength: "8192" });
    expect(kv.size).toBe(0);
    expect(JSON.parse(local.getItem("avno.modelSettings")!)).toEqual({ modelId: "lfm-350m", contextLength: "8192" });
    expect(await loadModelSettings(stores)).toEqual({ modelId: "lfm-350m", contextLength: "8192" });
    expect(migrations).toEqual([["http://h/m.gguf", null], [null, null]]);
  });
});

describe("the model settings' choices", () => {
  test("without a policy: the default, then all five fallback models in order", () => {
    expect(modelChoices(fallbackDefaultModel, undefined).map((o) => o.id)).toEqual(["default", "qwen-4b-q4km", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "gemma-4-e2b-q4km"]);
    expect(modelChoices(fallbackDefaultModel, undefined)[0]!.name).toBe("LFM 2.5 VL 1.6B (Q4_0) (Default)");
  });

  test("with a policy: the default, then its presets", () => {
    const presets = [{ id: "small", name: "Small" }];
    expect(modelChoices({ ...fallbackDefaultModel, name: "Device" }, presets)).toEqual([{ id: "default", name: "Device (Default)" }, ...presets]);
  });
});

describe("idle schedule", () => {
  // Idle callbacks as a view offers them: each runs only when the test says the page is idle.
  function fakeIdle() {
    const waiting = new Map<number, () => void>();
    let next = 0;
    vi.stubGlobal("requestIdleCallback", (work: () => void) => (waiting.set(++next, work), next));
    vi.stubGlobal("cancelIdleCallback", (id: number) => waiting.delete(id));
    return { idle: () => [...waiting.values()].forEach((work) => work()), waiting };
  }

  test.each([
    ["runs once when the page is idle, before the deadline", true],
    ["runs at the deadline when idle callbacks never come", false],
  ])("%s", (_name, goesIdle) => {
    vi.useFakeTimers();
    try {
      const view = fakeIdle();
      const work = vi.fn();
      scheduleIdle(work);
      vi.advanceTimersByTime(100);
      if (goesIdle) view.idle();
      vi.advanceTimersByTime(1899);
      expect(work).toHaveBeenCalledTimes(goesIdle ? 1 : 0);
      vi.advanceTimersByTime(1);
      expect(work).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(5000);
      view.idle();
      expect(work).toHaveBeenCalledTimes(1);
      expect(view.waiting.size).toBe(0);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  test("a cancelled schedule never runs", () => {
    vi.useFakeTimers();
    try {
      const view = fakeIdle();
      const work = vi.fn();
      scheduleIdle(work)();
      view.idle();
      vi.advanceTimersByTime(5000);
      expect(work).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
