// The automatic chat title: a short second generation after the first reply, with the first
// words of the question as the fallback. A title the user chose is never replaced.
import type { ChatMessage } from "../model/engine";
import { parseDocumentBlocks, stripHiddenParts } from "../messages/message_text";
import { normalizeTitle } from "../store/title";
import type { MessageView } from "../store/views";

export const titleSystemPrompt =
  "You create concise chat titles. Given the provided message, summarize the user's goal in 5-7 words. Use plain words. Don't use markdown characters in the title. No quotes, no emojis, no trailing punctuation, and output only the title.";

export const titleWords = 7;

export function firstWords(text: string, n: number): string {
  const words = text
    .replace(/\u0000/g, "")
    .replace(/[\r\n\t]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .split(" ")
    .map((w) => w.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, ""))
    .filter((w) => w.length > 0);
  return words.slice(0, n).join(" ");
}

export interface TitlePlan {
  question: string;
  fallback: string;
  messages: ChatMessage[];
}

// What to title the session by, or nothing when this reply does not earn the session a title.
export function planSessionTitle(sessionTitle: string | undefined, messages: MessageView[], replyUuid: string): TitlePlan | undefined {
  const replies = messages.filter((m) => m.sender === "assistant");
  if (replies.length !== 1 || replies[0]!.messageUuid !== replyUuid) return undefined;
  const user = messages.find((m) => m.sender === "self");
  if (!user) return undefined;
  const question = parseDocumentBlocks(user.text).text;
  const title = sessionTitle?.trim();
  const replaceable =
    !title ||
    title.toLowerCase() === "new chat" ||
    title === normalizeTitle(user.text) ||
    title === normalizeTitle(question);
  if (!replaceable) return undefined;
  const fallback = normalizeTitle(firstWords(question, titleWords));
  return {
    question,
    fallback,
    messages: [
      { role: "system", content: titleSystemPrompt },
      { role: "user", content: `User: ${question}\nAssistant: ${stripHiddenParts(replies[0]!.text)}` },
    ],
  };
}

export function finalTitle(generated: string, fallback: string): string {
  return normalizeTitle(firstWords(generated, titleWords), fallback);
}
