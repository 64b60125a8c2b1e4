// The one-time move of data written by earlier versions into the current store and key: import
// of the old local store, re-encryption of attachment files, and the clean-up of old keys. The
// old keys go only once every attachment is in the current key or provably undecryptable;
// otherwise they stay and the next start tries again (every step here is idempotent).
import { log } from "../../logging/log";
import type { AttachmentFiles } from "./attachment_files";
import type { ChatStoreHost } from "./host";
import {
  legacyAttachmentKeyName,
  legacyChatKeyName,
  legacyKeyFileName,
  legacyLocalKeyPrefix,
  legacyLocalRecords,
  legacyLocalStoreName,
  legacySignInKeys,
  legacyTokenName,
  migrationFlagName,
} from "./storage_names";
import { normalizeTitle } from "./title";
import { readAttachmentRefs } from "./views";

type Obj = { [key: string]: unknown };

export function distinctKeys(keys: readonly (string | null | undefined)[]): string[] {
  const seen: string[] = [];
  for (const key of keys) if (typeof key === "string" && key.length > 0 && !seen.includes(key)) seen.push(key);
  return seen;
}

function isObj(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function decodeBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

interface OldSession {
  sessionUuid: string;
  createdAt: number;
  updatedAt: number;
  encryptedData: string;
  header: string;
}

interface OldMessage extends OldSession {
  messageUuid: string;
  parentMessageUuid: string | null;
  sender: string;
  attachments: { id: string; kind: string; size: number; encryptedName: string }[];
}

export interface OldStore {
  sessions: OldSession[];
  messages: OldMessage[];
  attachmentBytes: { id: string; data: Uint8Array }[];
}

const isDeleted = (r: Obj) => (r.deletedAt !== undefined && r.deletedAt !== null) || r.isDeleted === true;
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

// Deleted sessions, and messages that are deleted or belong to no kept session, are dropped.
export function parseOldStore(text: string): OldStore {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    log.warn("Ignoring an unreadable old local chat store", e);
    return { sessions: [], messages: [], attachmentBytes: [] };
  }
  const root = isObj(parsed) ? parsed : {};
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isObj) : []);
  const sessions = list(root.sessions)
    .filter((s) => !isDeleted(s) && typeof s.sessionUuid === "string")
    .map((s) => ({ sessionUuid: str(s.sessionUuid), createdAt: num(s.createdAt), updatedAt: num(s.updatedAt), encryptedData: str(s.encryptedData), header: str(s.header) }));
  const kept = new Set(sessions.map((s) => s.sessionUuid));
  const messages = list(root.messages)
    .filter((m) => !isDeleted(m) && typeof m.messageUuid === "string" && kept.has(str(m.sessionUuid)))
    .map((m) => ({
      sessionUuid: str(m.sessionUuid),
      messageUuid: str(m.messageUuid),
      parentMessageUuid: typeof m.parentMessageUuid === "string" ? m.parentMessageUuid : null,
      sender: str(m.sender),
      createdAt: num(m.createdAt),
      updatedAt: num(m.createdAt),
      encryptedData: str(m.encryptedData),
      header: str(m.header),
      attachments: list(m.attachments).map((a) => ({ id: str(a.id), kind: str(a.kind), size: num(a.size), encryptedName: str(a.encryptedName) })),
    }));
  const attachmentBytes = list(root.attachmentBytes).flatMap((a) => {
    if (typeof a.id !== "string" || typeof a.data !== "string") return [];
    try {
      return [{ id: a.id, data: decodeBase64(a.data) }];
    } catch {
      return [];
    }
  });
  return { sessions, messages, attachmentBytes };
}

async function decryptPayload(host: ChatStoreHost, item: OldSession, key: string): Promise<Obj> {
  const plain = await host.call("chat_crypto_decrypt_payload", {
    input: { encryptedDataB64: item.encryptedData, headerB64: item.header, keyB64: key },
  });
  const parsed: unknown = typeof plain === "string" ? JSON.parse(plain) : plain;
  if (!isObj(parsed)) throw new Error("The old payload is not an object");
  return parsed;
}

export async function importOldStore(host: ChatStoreHost, files: AttachmentFiles, text: string, recovery: string[]): Promise<void> {
  const store = parseOldStore(text);
  const probe = store.sessions[0] ?? store.messages[0];
  let key: string | undefined = probe ? undefined : recovery[0];
  if (probe) {
    for (const candidate of recovery) {
      try {
        await decryptPayload(host, probe, candidate);
        key = candidate;
        break;
      } catch {
        // the next candidate
      }
    }
  }
  if (key === undefined) throw new Error("No stored key could decrypt the old local chat store");
  const byCreation = <T extends { createdAt: number }>(items: T[]) => [...items].sort((a, b) => a.createdAt - b.createdAt);
  for (const session of byCreation(store.sessions)) {
    const payload = await decryptPayload(host, session, key);
    await host.call("chat_db_upsert_session", {
      input: { sessionUuid: session.sessionUuid, title: normalizeTitle(payload.title), createdAt: session.createdAt, updatedAt: session.updatedAt },
    });
  }
  // The old store checked no parent, so a message may continue one of another chat, which the
  // current store refuses: such a message starts a branch of its own chat. A parent the old store
  // no longer holds (a deleted message) is kept as it was.
  const chatOf = new Map(store.messages.map((m) => [m.messageUuid, m.sessionUuid]));
  for (const message of byCreation(store.messages)) {
    const parentChat = message.parentMessageUuid === null ? undefined : chatOf.get(message.parentMessageUuid);
    const parentMessageUuid = parentChat !== undefined && parentChat !== message.sessionUuid ? null : message.parentMessageUuid;
    if (parentMessageUuid !== message.parentMessageUuid) log.warn(`Importing old message ${message.messageUuid} without its parent, a message of another chat`);
    const attachments = [];
    for (const a of message.attachments) {
      const name = await host.call("chat_crypto_decrypt_field", { input: { value: a.encryptedName, keyB64: key } });
      attachments.push({ id: a.id, kind: a.kind, name: str(name), size: a.size });
    }
    const payload = await decryptPayload(host, message, key);
    await host.call("chat_db_insert_message_with_uuid", {
      input: {
        messageUuid: message.messageUuid,
        sessionUuid: message.sessionUuid,
        parentMessageUuid,
        sender: message.sender,
        text: str(payload.text),
        createdAt: message.createdAt,
        attachments,
      },
    });
  }
  for (const a of store.attachmentBytes) await files.write(a.id, a.data);
}

// How one attachment file ended: in the current key (moved or already there, or absent), or
// readable with no candidate key at all. Anything else is thrown and means "try again".
export type ReencryptOutcome = "current" | "undecryptable";

async function decryptsWith(files: AttachmentFiles, read: () => Promise<Uint8Array>, key: string, sessionUuid: string): Promise<Uint8Array | undefined> {
  const sealed = await read();
  try {
    return await files.decrypt(sealed, key, sessionUuid);
  } catch {
    return undefined;
  }
}

export async function reencryptAttachment(
  files: AttachmentFiles,
  id: string,
  sessionUuid: string,
  currentKey: string,
  candidates: string[],
): Promise<ReencryptOutcome> {
  const temp = `${id}.migrating`;
  if (await files.byName.exists(temp)) {
    // A copy left by an interrupted run is trusted only when it is already in the current key.
    if (await decryptsWith(files, () => files.byName.read(temp), currentKey, sessionUuid)) {
      await files.write(id, await files.byName.read(temp));
      if (!(await decryptsWith(files, () => files.read(id), currentKey, sessionUuid))) throw new Error("The restored file does not decrypt");
      await files.byName.remove(temp);
      return "current";
    }
    await files.byName.remove(temp);
  }
  if (!(await files.exists(id))) return "current";
  let plain: Uint8Array | undefined;
  let found: string | undefined;
  for (const key of candidates) {
    plain = await decryptsWith(files, () => files.read(id), key, sessionUuid);
    if (plain) {
      found = key;
      break;
    }
  }
  if (!plain || found === undefined) {
    log.warn(`No stored key can decrypt attachment ${id}`);
    return "undecryptable";
  }
  if (found === currentKey) return "current";
  const sealed = await files.encrypt(plain, currentKey, sessionUuid);
  await files.byName.write(temp, sealed);
  if (!(await decryptsWith(files, () => files.byName.read(temp), currentKey, sessionUuid))) throw new Error("The re-encrypted copy does not decrypt");
  await files.write(id, sealed);
  if (!(await decryptsWith(files, () => files.read(id), currentKey, sessionUuid))) throw new Error("The re-encrypted file does not decrypt");
  await files.byName.remove(temp);
  return "current";
}

// Answers whether every attachment settled; a failed one is logged and the walk goes on.
export async function reencryptAttachments(host: ChatStoreHost, files: AttachmentFiles, currentKey: string, recovery: string[]): Promise<boolean> {
  let legacyAttachmentKey: string | undefined;
  try {
    const value = await host.call("secure_storage_get", { key: legacyAttachmentKeyName });
    if (typeof value === "string") legacyAttachmentKey = value;
  } catch (e) {
    log.warn("Could not read the old attachment key", e);
  }
  const candidates = distinctKeys([...recovery, legacyAttachmentKey]);
  const sessions = await host.call("chat_db_list_sessions", {});
  let allSettled = true;
  for (const session of Array.isArray(sessions) ? sessions : []) {
    const sessionUuid = isObj(session) ? str(session.sessionUuid) : "";
    if (!sessionUuid) continue;
    const messages = await host.call("chat_db_get_messages", { sessionUuid });
    for (const message of Array.isArray(messages) ? messages : []) {
      for (const attachment of readAttachmentRefs(isObj(message) ? message.attachments : undefined)) {
        try {
          await reencryptAttachment(files, attachment.id, sessionUuid, currentKey, candidates);
        } catch (e) {
          allSettled = false;
          log.warn(`Could not migrate attachment ${attachment.id}`, e);
        }
      }
    }
  }
  return allSettled;
}

function legacyUserId(local: Storage): string | undefined {
  try {
    const user: unknown = JSON.parse(local.getItem("user") ?? "null");
    if (isObj(user) && typeof user.id === "number") return String(user.id);
  } catch {
    // no user record of an earlier sign-in
  }
  return undefined;
}

export async function cleanUpOldStorage(host: ChatStoreHost): Promise<void> {
  const local = host.local();
  // Every removal is tried; the migration counts as done only when all of them succeeded, so a
  // legacy key left by a failure is removed on a later start instead of staying for good.
  let allRemoved = true;
  const attempt = async (what: string, step: () => unknown) => {
    try {
      await step();
    } catch (e) {
      allRemoved = false;
      log.warn(`Could not remove ${what}`, e);
    }
  };
  await attempt("the old local chat store", () => local.removeItem(legacyLocalStoreName));
  const userId = legacyUserId(local);
  const secureKeys = [...legacySignInKeys, ...(userId ? [`remoteChatKey.${userId}`, `remoteChatKey.v2.${userId}`] : []), legacyChatKeyName, legacyAttachmentKeyName];
  for (const key of secureKeys) await attempt(`the old secure entry ${key}`, () => host.call("secure_storage_delete", { key }));
  await attempt("the old chat key file", async () => {
    const keyFile = await host.files.join(await host.files.dataFolder(), legacyKeyFileName);
    if (await host.files.exists(keyFile)) await host.files.remove(keyFile);
  });
  await attempt("the old local chat keys", () => {
    const prefixed: string[] = [];
    for (let i = 0; i < local.length; i++) {
      const name = local.key(i);
      if (name?.startsWith(legacyLocalKeyPrefix)) prefixed.push(name);
    }
    for (const name of [...prefixed, ...legacyLocalRecords]) local.removeItem(name);
  });
  await attempt("the old sign-in token", () => host.kvRemove(legacyTokenName));
  if (!allRemoved) {
    log.warn("Could not finish cleaning up old chat storage; trying again at the next start");
    return;
  }
  local.setItem(migrationFlagName, "1");
}
