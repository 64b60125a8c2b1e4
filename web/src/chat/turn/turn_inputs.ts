// What a turn sends besides the prompt: the question for sources and memory, and the path of
// message ids it answers.
import { parseDocumentBlocks } from "../messages/message_text";
import type { MessageView } from "../store/views";
import { mediaMarker } from "./history_fit";

// The question a turn asks of the sources and of the memory: the user's words alone.
export function retrievalQuestion(text: string): string {
  return parseDocumentBlocks(text)
    .text.replaceAll(mediaMarker, "")
    .replace(/\[\d+ image attachments? provided\]/gi, "")
    .trim();
}

// The ids from the root to the message, through the loaded messages (a repeated id ends it).
export function pathTo(message: MessageView, messages: MessageView[]): string[] {
  const byId = new Map(messages.map((m) => [m.messageUuid, m]));
  byId.set(message.messageUuid, message);
  const path: string[] = [];
  const seen = new Set<string>();
  let at: MessageView | undefined = message;
  while (at && !seen.has(at.messageUuid)) {
    seen.add(at.messageUuid);
    path.unshift(at.messageUuid);
    at = at.parentMessageUuid ? byId.get(at.parentMessageUuid) : undefined;
  }
  return path;
}
