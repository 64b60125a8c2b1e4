// Errors of the model commands: one form for the page, and the words it shows for them.
import { newNamedError } from "../../logging/named_error";
import { shortfallSentence } from "./storage_shortfall";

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

// A failed model download. Its name is the back end's code, as for every named error; the type
// keeps the download's codes apart from the same codes of other commands ("io" of the chat store).
export class ModelDownloadError extends Error {
  constructor(name: string, message: string) {
    super(message);
    this.name = name;
  }
}

// What went wrong with a model download and what a person can do about it. The back end's own
// text (the transfer library's words, checksums, status codes) goes to the log only.
const downloadTexts: Record<string, string> = {
  // Also for a download that never reached the server: the page cannot tell the two apart.
  network: "The connection to the download server failed. Check your internet connection and try again.",
  http: "The download server didn't provide the model just now. Try again later.",
  size_mismatch: "The downloaded file didn't have the expected size. Try downloading again.",
  validation: "The downloaded model couldn't be verified, so it can't be used. Try downloading again.",
  protocol: "The download server answered in a way the download can't use. Try again later.",
  storage_full: "There isn't enough free disk space for the model. Free up some space and try again.",
  io: "The model couldn't be saved on this computer. Check that the disk has space and can be written to, then try again.",
  json: "The download couldn't note its progress on this computer. Try downloading again.",
  invalid_target: "This model can't be downloaded because its download details aren't valid.",
  cancelled: "The download was stopped before it finished. Try downloading again.",
};

// Engine failures whose own text only names the library's steps and files: what went wrong in
// words first, the back end's text after it. Keyed by the start of the engine's message.
const engineTexts: [string, string][] = [
  [
    "Failed to initialize mmproj",
    "The model's picture reader couldn't be loaded, so pictures can't be answered now; its file may be damaged. Questions without a picture still work.",
  ],
];

export const pictureUnreadableText = "The picture could not be read for the model. Try attaching it again.";

// The engine names a picture file it cannot find as it names a missing model file: told apart
// by its message, since a missing picture is no reason to download the model.
export function isPictureMissingError(error: unknown): boolean {
  return error instanceof Error && error.name === "not_found" && error.message.startsWith("Image file not found");
}

export function describeModelError(error: unknown): string {
  if (isPictureMissingError(error)) return pictureUnreadableText;
  const name = error instanceof Error ? error.name : typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (name === "prompt_too_long") return "Prompt exceeds the model context window. Reduce history or increase context length.";
  if (name === "conversation_changed") return "Conversation changed while generating the reply. Retry the reply.";
  if (typeof name === "string" && Object.hasOwn(refusalTexts, name)) return refusalTexts[name]!;
  const message = error instanceof Error ? error.message : typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  const detail = typeof message === "string" && message.length > 0 ? message : undefined;
  const shortfall = error instanceof ModelDownloadError ? shortfallSentence(error, "This model") : undefined;
  if (shortfall) return `${shortfall} Free up some space and try again.`;
  if (error instanceof ModelDownloadError && Object.hasOwn(downloadTexts, error.name)) return downloadTexts[error.name]!;
  const engine = name === "llm" && detail ? engineTexts.find(([start]) => detail.startsWith(`${start}:`)) : undefined;
  if (engine && detail) return `${engine[1]} (${detail})`;
  return detail ?? "Unknown model error";
}

export function isMissingModelError(error: unknown): boolean {
  return error instanceof Error && (error.name === "model_missing" || error.name === "not_found") && !isPictureMissingError(error);
}
