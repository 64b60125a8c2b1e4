// The model commands, one method each; every failure reaches the page in one named form.
import { log } from "../../logging/log";
import { invoke } from "../../shell/commands";
import type { JsonCommand } from "../../shell/command_map";
import { listen } from "../../shell/events";
import { normaliseModelError } from "./model_errors";

export interface ModelHost {
  call(command: JsonCommand, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export const programModelHost: ModelHost = {
  call: (command, args) => invoke(command, args as never),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
};

export interface ChatMessage {
  role: string;
  content: string;
}

export interface GenerationRequest {
  messages: ChatMessage[];
  templateOverride?: string;
  addAssistant?: boolean;
  imagePaths?: string[];
  mmprojPath?: string;
  mediaMarker?: string;
  maxTokens?: number;
  temperature?: number;
  topP?: number;
  topK?: number;
  repeatPenalty?: number;
  frequencyPenalty?: number;
  presencePenalty?: number;
  seed?: number;
  stopSequences?: string[];
  grammar?: string;
  preparationToken?: string;
}

export type GenerationEvent =
  | { type: "text"; job_id: number; text: string; token_id?: number }
  | { type: "done"; summary: GenerationSummary };

export interface GenerationSummary {
  job_id: number;
  [key: string]: unknown;
}

function jobOf(event: GenerationEvent): number | undefined {
  if (event.type === "text") return event.job_id;
  return event.summary?.job_id;
}

function readEvent(payload: unknown): GenerationEvent | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const p = payload as { type?: unknown };
  if (p.type === "text" || p.type === "done") return payload as GenerationEvent;
  return undefined;
}

export function requestArgs(request: GenerationRequest): Record<string, unknown> {
  const v = <T>(value: T | undefined) => (value === undefined ? null : value);
  return {
    request: {
      messages: request.messages,
      template_override: v(request.templateOverride),
      add_assistant: v(request.addAssistant),
      image_paths: v(request.imagePaths),
      mmproj_path: v(request.mmprojPath),
      media_marker: v(request.mediaMarker),
      max_tokens: v(request.maxTokens),
      temperature: v(request.temperature),
      top_p: v(request.topP),
      top_k: v(request.topK),
      repeat_penalty: v(request.repeatPenalty),
      frequency_penalty: v(request.frequencyPenalty),
      presence_penalty: v(request.presencePenalty),
      seed: v(request.seed),
      stop_sequences: v(request.stopSequences),
      grammar: v(request.grammar),
    },
    preparationToken: v(request.preparationToken),
  };
}

export class NativeLlmEngine {
  constructor(private readonly host: ModelHost) {}

  async #run(command: JsonCommand, args: Record<string, unknown>, fallback: string): Promise<unknown> {
    try {
      return await this.host.call(command, args);
    } catch (e) {
      const error = normaliseModelError(e, fallback);
      log.error(fallback, error);
      throw error;
    }
  }

  call(command: JsonCommand, args: Record<string, unknown>, fallback: string): Promise<unknown> {
    return this.#run(command, args, fallback);
  }

  async initBackend(): Promise<void> {
    await this.#run("llm_init_backend", {}, "Failed to init backend");
  }

  async loadModel(modelPath: string): Promise<void> {
    await this.#run("llm_load_model", { params: { model_path: modelPath, n_gpu_layers: null, use_mmap: null, use_mlock: null } }, "Failed to load model");
  }

  async createContext(contextSize: number): Promise<number> {
    const answer = await this.#run("llm_create_context", { params: { context_size: contextSize, n_threads: null, n_batch: null } }, "Failed to create model context");
    return typeof answer === "number" ? answer : contextSize;
  }

  async prewarmMultimodalContext(mmprojPath: string): Promise<void> {
    await this.#run("llm_prewarm_multimodal_context", { mmprojPath, mediaMarker: null }, "Failed to prewarm multimodal context");
  }

  async generateChatStream(request: GenerationRequest, onEvent: (event: GenerationEvent) => void): Promise<GenerationSummary> {
    let adopted: number | undefined;
    let done!: () => void;
    const doneSeen = new Promise<void>((resolve) => {
      done = resolve;
    });
    const unlisten = await this.host.listen("llm-event", (payload) => {
      const event = readEvent(payload);
      if (!event) return;
      const job = jobOf(event);
      if (adopted === undefined) adopted = job;
      else if (job !== adopted) return;
      onEvent(event);
      if (event.type === "done") done();
    });
    try {
      const summary = (await this.#run("llm_generate_chat_stream", requestArgs(request), "Generation failed")) as GenerationSummary;
      // The done event of our own job is still to come only when we adopted our own job.
      if (adopted === undefined) adopted = summary?.job_id;
      if (adopted === summary?.job_id) await doneSeen;
      return summary;
    } finally {
      unlisten();
    }
  }

  async cancel(jobId: number): Promise<void> {
    await this.#run("llm_cancel", { jobId }, "Failed to cancel generation");
  }

  async freeContext(): Promise<void> {
    await this.host.call("llm_free_context", {}).catch((e: unknown) => log.error("Failed to free model context", e));
  }

  async freeModel(): Promise<void> {
    await this.host.call("llm_free_model", {}).catch((e: unknown) => log.error("Failed to free model", e));
  }
}
