// How a context window is shared between the conversation and the reply.
import { newNamedError } from "../../logging/named_error";

export const defaultContextSize = 12000;
const reservedTokens = 256;
const maxContextSize = 2_147_483_647;

export interface ContextBudget {
  contextSize: number;
  maxTokens: number;
  inputBudget: number;
}

export function computeContextBudget(contextSize: number, maxTokens?: number): ContextBudget {
  if (!Number.isInteger(contextSize) || contextSize <= 257 || contextSize > maxContextSize) {
    throw newNamedError("invalid_context", "Context length must be a whole number greater than 257.");
  }
  const reply = maxTokens ?? Math.min(2048, Math.floor(contextSize / 4));
  if (!Number.isInteger(reply) || reply <= 0) throw newNamedError("invalid_context", "The response budget must be a positive whole number.");
  const inputBudget = contextSize - reply - reservedTokens;
  if (inputBudget <= 0) {
    throw newNamedError("invalid_context", `The ${contextSize}-token context cannot fit the conversation and response. Increase context length.`);
  }
  return { contextSize, maxTokens: reply, inputBudget };
}
