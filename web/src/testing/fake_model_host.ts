// A model back end in memory for the model's tests: status, load, context, download with
// progress, generation events.
import type { ModelHost } from "../chat/model/engine";

export function fakeModelHost(options: { downloaded?: boolean } = {}) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let downloaded = options.downloaded ?? true;
  const setDownloaded = (value: boolean) => {
    downloaded = value;
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((l) => l(payload));
  const preset = { id: "small", title: "Small", url: "u", sha256: "s", mmprojUrl: null, mmprojSha256: null };
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    llm_init_backend: () => null,
    system_info: () => ({ platform: "linux", totalMemoryBytes: 8 }),
    desktop_model_policy: () => ({ defaultModel: preset, visibleModels: [preset], allowedPreferredModels: [preset] }),
    llm_model_status: () => ({ modelPath: "/m/small/model.gguf", mmprojPath: null, downloaded }),
    llm_model_download_size: () => (downloaded ? 0 : 10240),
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
  const listening = (event: string) => (listeners.get(event)?.size ?? 0) > 0;
  return { host, calls, handlers, emit, setDownloaded, listening };
}

// A model download that an earlier page life started: the back end refuses another until it ends.
export function runningElsewhere(fake: ReturnType<typeof fakeModelHost>) {
  let running = true;
  fake.handlers.llm_download_model = () => {
    if (running) throw { name: "download_active", message: "A model download is already in progress" };
    return null;
  };
  return () => {
    fake.setDownloaded(true);
    running = false;
  };
}
