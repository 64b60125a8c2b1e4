// What the To Do panel says when one of its actions fails.
import { describeModelError } from "../model/model_errors";

// The tasks live in the chat store. When it could not be opened (its key unreadable, as with a
// locked keyring), the back end's "Chat DB not initialized" would tell a person nothing; the
// panel says it in words, as the chat view does.
export const todosUnavailableText = "Your to-dos could not be opened. Please refresh the page.";

export function describeTodoError(error: unknown): string {
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  return name === "db" ? todosUnavailableText : describeModelError(error);
}
