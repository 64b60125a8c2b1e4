// Fitting the chat history into the model's input budget for a turn the page prepares itself.
import { parseDocumentBlocks, stripHiddenParts } from "../messages/message_text";
import type { MessageView } from "../store";
import type { ChatMessage } from "../model/engine";

export const mediaMarker = "<__media__>";

export function estimateTokens(text: string): number {
  if (!text) return 0;
  return Math.ceil(text.length / 4) + 768 * text.split(mediaMarker).length - 768;
}

function asChatMessage(m: MessageView): ChatMessage {
  if (m.sender === "self") {
    const n = m.attachments.length;
    const note = n > 0 ? `\n\n[${n} attachment${n === 1 ? "" : "s"} attached]` : "";
    return { role: "user", content: parseDocumentBlocks(m.text).text + note };
  }
  return { role: "assistant", content: stripHiddenParts(m.text) };
}

export function fitHistory(history: MessageView[], systemPrompt: string, promptText: string, inputBudget: number, stopAtMessageUuid?: string): ChatMessage[] {
  let kept = history;
  const stop = stopAtMessageUuid ? kept.findIndex((m) => m.messageUuid === stopAtMessageUuid) : -1;
  if (stop >= 0) kept = kept.slice(0, stop);
  const room = inputBudget - estimateTokens(systemPrompt) - estimateTokens(promptText);
  if (room <= 0 || kept.length === 0) return [];
  const messages = kept.map(asChatMessage);
  const sizes = messages.map((m) => estimateTokens(m.content));
  const total = sizes.reduce((a, b) => a + b, 0);
  const step = Math.max(1, Math.floor(inputBudget / 4));
  const excess = Math.ceil(Math.max(0, total - room) / step) * step;
  let dropped = 0;
  let first = 0;
  while (first < messages.length && dropped < excess) dropped += sizes[first++]!;
  const left = messages.slice(first);
  if (left.length > 0) return left;
  const newest = messages[messages.length - 1]!;
  if (sizes[sizes.length - 1]! <= room) return [newest];
  return [{ ...newest, content: newest.content.slice(-Math.max(1, 4 * room)) }];
}

// The prompt for a turn with images: a note of how many, and a marker per image.
export function promptWithImages(text: string, images: number): string {
  if (images === 0) return text;
  const base = text.trim() ? text : "Describe the attached images.";
  return `${base}\n\n[${images} image attachment${images === 1 ? "" : "s"} provided]${`\n${mediaMarker}`.repeat(images)}`;
}
