// What the page shows of the store's records, read defensively from the command answers.
import { normalizeTitle } from "./title";

export type AttachmentKind = "image" | "document";

export interface AttachmentRef {
  id: string;
  kind: AttachmentKind;
  name: string;
  size: number;
}

export interface SessionView {
  sessionUuid: string;
  rootSessionUuid: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  lastMessagePreview?: string;
}

export type Sender = "self" | "assistant";

export interface MessageView {
  messageUuid: string;
  sessionUuid: string;
  parentMessageUuid?: string;
  sender: Sender;
  text: string;
  createdAt: number;
  attachments: AttachmentRef[];
  sources: unknown[];
}

// A reply as the store saved it, with the to-do changes its tool calls made (if any).
export interface StoredReply {
  message: MessageView;
  toolTurn: unknown;
}

type Record = { [key: string]: unknown };

function asRecord(value: unknown, what: string): Record {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error(`The chat store answered ${what} that is not an object`);
  }
  return value as Record;
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

function integer(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : 0;
}

export function readSessionView(value: unknown): SessionView {
  const r = asRecord(value, "a session");
  const sessionUuid = text(r.sessionUuid);
  const view: SessionView = {
    sessionUuid,
    rootSessionUuid: sessionUuid,
    title: normalizeTitle(r.title),
    createdAt: integer(r.createdAt),
    updatedAt: integer(r.updatedAt),
  };
  if (typeof r.lastMessagePreview === "string") view.lastMessagePreview = r.lastMessagePreview;
  return view;
}

export function readAttachmentRefs(value: unknown): AttachmentRef[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    if (typeof entry !== "object" || entry === null) return [];
    const a = entry as Record;
    const kind = a.kind === "document" ? "document" : a.kind === "image" ? "image" : undefined;
    if (typeof a.id !== "string" || !kind) return [];
    return [{ id: a.id, kind, name: text(a.name), size: integer(a.size) }];
  });
}

export function readMessageView(value: unknown): MessageView {
  const r = asRecord(value, "a message");
  const view: MessageView = {
    messageUuid: text(r.messageUuid),
    sessionUuid: text(r.sessionUuid),
    sender: r.sender === "self" ? "self" : "assistant",
    text: text(r.text),
    createdAt: integer(r.createdAt),
    attachments: readAttachmentRefs(r.attachments),
    sources: Array.isArray(r.sources) ? r.sources : [],
  };
  if (typeof r.parentMessageUuid === "string") view.parentMessageUuid = r.parentMessageUuid;
  return view;
}
