// Errors of the model commands: one form for the page, and the words it shows for them.
import { newNamedError } from "../../logging/named_error";

export function normaliseModelError(value: unknown, fallback: string): Error {
  if (value instanceof Error) return value;
  if (typeof value === "string") return new Error(value);
  if (typeof value === "object" && value !== null) {
    const { name, message } = value as { name?: unknown; message?: unknown };
    if (typeof name === "string") {
      let text = fallback;
      if (typeof message === "string") text = message;
      else {
        try {
          text = JSON.stringify(value);
        } catch {
          // keep the fallback
        }
      }
      return newNamedError(name, text);
    }
  }
  return new Error(fallback);
}

const refusalTexts: Record<string, string> = {
  "refused.todo_changed": "This To Do changed since. Try again.",
  "refused.title_missing": "A To Do needs a title.",
  "refused.title_too_long": "That title is too long for a To Do.",
  "refused.undo_stale": "These To Dos changed since, so this can't be undone.",
  "refused.offer_stale": "This offer is out of date because your To Dos changed since. Ask again to update them.",
  "refused.earlier_reply_stands": "An earlier reply to this message changed your To Dos. Undo it first.",
  "refused.nothing_offered": "This reply didn't offer any changes.",
  "refused.nothing_changed": "This reply didn't change any To Dos.",
};

export function describeModelError(error: unknown): string {
  const name = error instanceof Error ? error.name : typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (name === "prompt_too_long") return "Prompt exceeds the model context window. Reduce history or increase context length.";
  if (name === "conversation_changed") return "Conversation changed while generating the reply. Retry the reply.";
  if (typeof name === "string" && Object.hasOwn(refusalTexts, name)) return refusalTexts[name]!;
  const message = error instanceof Error ? error.message : typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message.length > 0 ? message : "Unknown model error";
}

export function isMissingModelError(error: unknown): boolean {
  return error instanceof Error && (error.name === "model_missing" || error.name === "not_found");
}
