// A turn the back end prepares: it fits the stored history and the conversation memory into the
// prompt, and the reply is generated and saved under the preparation's token.
import type { ChatMessage, GenerationEvent, GenerationSummary, ModelHost } from "../model/engine";
import type { ModelManager } from "../model/model_manager";
import { normaliseModelError } from "../model/model_errors";
import { chatStore, type MessageView, type StoredReply } from "../store";

export interface PreparedConversation {
  token: string;
  messages: ChatMessage[];
  generateChatStream(request: { maxTokens: number; temperature: number; topP: number; repeatPenalty: number }, onEvent: (event: GenerationEvent) => void): Promise<GenerationSummary>;
  // Saves the reply once; a second call answers the first result.
  finish(text: string): Promise<StoredReply>;
}

export interface PrepareInput {
  sessionUuid: string;
  path: string[];
  system: string;
  current: string;
  historyQuery?: string;
  maxTokens: number;
  groundingCandidates?: unknown[];
  resolutionToken?: string;
}

function readMessages(value: unknown): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((m) => {
    if (typeof m !== "object" || m === null) return [];
    const { role, content } = m as { role?: unknown; content?: unknown };
    return typeof role === "string" && typeof content === "string" ? [{ role, content }] : [];
  });
}

export async function prepareConversation(
  host: ModelHost,
  manager: ModelManager,
  input: PrepareInput,
  isCurrent: () => boolean,
  onRemembering: (active: boolean) => void,
): Promise<PreparedConversation | undefined> {
  const token = crypto.randomUUID();
  const cancellationEpoch = await host.call("llm_retrieval_epoch", {});
  if (!isCurrent()) return undefined;
  const unlisten = await host.listen("conversation-progress", (payload) => {
    if ((payload as { preparationToken?: unknown } | null)?.preparationToken === token && isCurrent()) onRemembering(true);
  });
  let answer: unknown;
  try {
    const resolved = input.resolutionToken !== undefined;
    answer = await host.call("conversation_prepare", {
      input: {
        sessionUuid: input.sessionUuid,
        path: input.path,
        system: input.system,
        current: input.current,
        historyQuery: resolved ? null : (input.historyQuery ?? null),
        maxTokens: input.maxTokens,
        groundingCandidates: resolved ? null : (input.groundingCandidates ?? null),
        resolutionToken: input.resolutionToken ?? null,
        expectedUserText: input.current,
        preparationToken: token,
        cancellationEpoch,
      },
    });
  } catch (e) {
    throw normaliseModelError(e, "Failed to prepare the conversation");
  } finally {
    unlisten();
    onRemembering(false);
  }
  if (!isCurrent()) return undefined;
  const record = (answer ?? {}) as { messages?: unknown; preparationToken?: unknown };
  const preparedToken = typeof record.preparationToken === "string" ? record.preparationToken : token;
  const messages = readMessages(record.messages);
  let finished: Promise<StoredReply> | undefined;
  return {
    token: preparedToken,
    messages,
    generateChatStream: (request, onEvent) => manager.generateChatStream({ ...request, messages, preparationToken: preparedToken }, onEvent),
    finish: (text) => (finished ??= chatStore.finishReply(preparedToken, text)),
  };
}
