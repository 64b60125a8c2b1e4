// The page's client of the encrypted chat store: the chat key, the one open per page life with
// its one-time migration, and the store operations the chat page uses.
import { log } from "../../logging/log";
import { newNamedError } from "../../logging/named_error";
import { attachmentFiles, type AttachmentFiles } from "./attachment_files";
import type { ChatStoreHost } from "./host";
import { cleanUpOldStorage, distinctKeys, importOldStore, reencryptAttachments } from "./migration";
import {
  branchSelectionsPrefix,
  chatKeyName,
  legacyChatKeyName,
  legacyKeyFileName,
  legacyLocalKeyName,
  legacyLocalStoreName,
  migrationFlagName,
} from "./storage_names";
import { defaultSessionTitle, normalizeTitle } from "./title";
import { readMessageView, readSessionView, type AttachmentRef, type MessageView, type Sender, type SessionView, type StoredReply } from "./views";

export type BranchSelections = Record<string, string>;

export interface ChatStore {
  loadChatKey(): Promise<string | undefined>;
  currentChatKey(): string | undefined;
  getOrCreateChatKey(): Promise<string>;
  startChatPersistence(key: string): Promise<void>;
  listSessions(): Promise<SessionView[]>;
  listMessages(sessionUuid: string): Promise<MessageView[]>;
  createSession(): Promise<string>;
  insertMessage(
    sessionUuid: string,
    sender: Sender,
    text: string,
    parentMessageUuid: string | undefined,
    attachments?: AttachmentRef[],
    sources?: unknown[],
  ): Promise<MessageView>;
  renameSession(sessionUuid: string, title: string): Promise<void>;
  deleteSession(sessionUuid: string): Promise<void>;
  finishReply(preparationToken: string, text: string): Promise<StoredReply>;
  attachments: AttachmentFiles;
  storeAttachment(id: string, plain: Uint8Array, key: string, sessionUuid: string): Promise<void>;
  loadAttachment(id: string, key: string, sessionUuid: string): Promise<Uint8Array>;
  loadBranchSelections(rootSessionUuid: string): Promise<BranchSelections>;
  saveBranchSelection(rootSessionUuid: string, selectionKey: string, messageUuid: string): Promise<void>;
  deleteBranchSelections(rootSessionUuid: string): Promise<void>;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function createChatStore(host: ChatStoreHost): ChatStore {
  let keyLoading: Promise<string | undefined> | undefined;
  let loadedKey: string | undefined;
  let recoveryKeys: string[] = [];
  let starting: Promise<void> | undefined;
  const files = attachmentFiles(host);
  const migrated = () => host.local().getItem(migrationFlagName) === "1";

  async function secureGet(key: string): Promise<string | undefined> {
    const value = await host.call("secure_storage_get", { key });
    return typeof value === "string" && value.length > 0 ? value : undefined;
  }

  // The key file of an earlier version; absent when missing, unreadable or not JSON.
  async function keyFileKey(): Promise<string | undefined> {
    try {
      const path = await host.files.join(await host.files.dataFolder(), legacyKeyFileName);
      if (!(await host.files.exists(path))) return undefined;
      const parsed: unknown = JSON.parse(new TextDecoder().decode(await host.files.read(path)));
      const key = (parsed as { localChatKey?: unknown } | null)?.localChatKey;
      return typeof key === "string" ? key : undefined;
    } catch (e) {
      log.warn("Could not read the old chat key file", e);
      return undefined;
    }
  }

  async function readKey(): Promise<string | undefined> {
    const stored = await secureGet(chatKeyName);
    if (migrated()) {
      recoveryKeys = distinctKeys([stored]);
      loadedKey = stored;
      return stored;
    }
    const [legacySecure, fileKey] = await Promise.all([secureGet(legacyChatKeyName), keyFileKey()]);
    recoveryKeys = distinctKeys([stored, host.local().getItem(legacyLocalKeyName), legacySecure, fileKey]);
    const first = recoveryKeys[0];
    if (first !== undefined && first !== stored) await host.call("secure_storage_set", { key: chatKeyName, value: first });
    loadedKey = first;
    return first;
  }

  function loadChatKey(): Promise<string | undefined> {
    if (!keyLoading) {
      keyLoading = readKey();
      keyLoading.catch(() => {
        keyLoading = undefined;
      });
    }
    return keyLoading;
  }

  async function getOrCreateChatKey(): Promise<string> {
    const existing = await loadChatKey();
    if (existing !== undefined) return existing;
    if (host.local().getItem(legacyLocalStoreName) !== null || (await host.call("chat_db_has_existing_store", {})) === true) {
      throw newNamedError("chat_key_missing", "Existing chat data has no encryption key");
    }
    const created = await host.call("chat_crypto_generate_key", {});
    if (typeof created !== "string" || created.length === 0) throw newNamedError("chat_key_missing", "The program made no chat key");
    await host.call("secure_storage_set", { key: chatKeyName, value: created });
    loadedKey = created;
    keyLoading = Promise.resolve(created);
    return created;
  }

  async function start(key: string): Promise<void> {
    const migrating = !migrated();
    const opened = await host.call("chat_db_open", {
      input: { keyB64: key, recoveryKeysB64: distinctKeys([key, ...(migrating ? recoveryKeys : [])]) },
    });
    if (!migrating || !opened) return;
    const oldStore = host.local().getItem(legacyLocalStoreName);
    if (oldStore !== null) {
      try {
        await importOldStore(host, files, oldStore, distinctKeys([key, ...recoveryKeys]));
      } catch (e) {
        log.error("Could not import the old local chat store", e);
        return;
      }
    }
    const settled = await reencryptAttachments(host, files, key, distinctKeys([key, ...recoveryKeys]));
    // An attachment still in an old key needs that key: keep it and try again next start.
    if (!settled) {
      log.warn("Keeping the old chat keys until every attachment has moved");
      return;
    }
    await cleanUpOldStorage(host);
  }

  function startChatPersistence(key: string): Promise<void> {
    if (!starting) {
      starting = start(key);
      starting.catch((e: unknown) => {
        starting = undefined;
        log.error("Failed to initialize chat persistence", e);
      });
    }
    return starting;
  }

  async function listSessions(): Promise<SessionView[]> {
    try {
      const answer = await host.call("chat_db_list_sessions_with_preview", {});
      return (Array.isArray(answer) ? answer : []).map(readSessionView);
    } catch (e) {
      log.error(`Failed to list native sessions: ${errorText(e)}`);
      throw e;
    }
  }

  async function listMessages(sessionUuid: string): Promise<MessageView[]> {
    try {
      const answer = await host.call("chat_db_get_messages", { sessionUuid });
      return (Array.isArray(answer) ? answer : []).map(readMessageView);
    } catch (e) {
      log.error(`Failed to list native messages: ${errorText(e)}`);
      throw e;
    }
  }

  async function createSession(): Promise<string> {
    const answer = await host.call("chat_db_create_session", { title: defaultSessionTitle });
    const id = (answer as { sessionUuid?: unknown } | null)?.sessionUuid;
    if (typeof id !== "string") throw newNamedError("db", "The chat store made no session");
    return id;
  }

  async function renameSession(sessionUuid: string, title: string): Promise<void> {
    await host.call("chat_db_update_session_title", { sessionUuid, title: normalizeTitle(title) });
  }

  async function nameFreshSession(sessionUuid: string, text: string): Promise<void> {
    try {
      const session = await host.call("chat_db_get_session", { sessionUuid });
      const title = (session as { title?: unknown } | null)?.title;
      if (normalizeTitle(title).toLowerCase() === "new chat") await renameSession(sessionUuid, text);
    } catch (e) {
      log.error("Failed to update native session title", e);
    }
  }

  async function insertMessage(
    sessionUuid: string,
    sender: Sender,
    text: string,
    parentMessageUuid: string | undefined,
    attachments: AttachmentRef[] = [],
    sources: unknown[] = [],
  ): Promise<MessageView> {
    const answer = await host.call("chat_db_insert_message", {
      input: {
        sessionUuid,
        sender,
        text,
        parentMessageUuid: parentMessageUuid ?? null,
        sources,
        attachments: attachments.map(({ id, kind, name, size }) => ({ id, kind, name, size })),
      },
    });
    const message = readMessageView(answer);
    if (sender === "self") await nameFreshSession(sessionUuid, text);
    return message;
  }

  async function deleteSession(sessionUuid: string): Promise<void> {
    const ids = await host.call("chat_db_delete_session", { sessionUuid });
    for (const id of Array.isArray(ids) ? ids : []) {
      try {
        await files.remove(String(id));
      } catch (e) {
        log.error(`Failed to delete attachment payload ${String(id)}`, e);
      }
    }
    await deleteBranchSelections(sessionUuid);
  }

  async function finishReply(preparationToken: string, text: string) {
    const answer = await host.call("chat_db_finish_reply", { input: { preparationToken, text } });
    const record = (answer ?? {}) as { message?: unknown; toolTurn?: unknown };
    return { message: readMessageView(record.message ?? answer), toolTurn: record.toolTurn ?? null };
  }

  // A chat's branch choices are one record, read and written back whole: its reads and writes
  // run one after another, so that two choices stored moments apart (a branch switch and the
  // reply saved as it ends) both stay, and a read answers every write asked for before it.
  const selectionRecords = new Map<string, Promise<unknown>>();
  function inRecordOrder<T>(rootSessionUuid: string, work: () => Promise<T>): Promise<T> {
    const before = selectionRecords.get(rootSessionUuid) ?? Promise.resolve();
    const run = before.catch(() => undefined).then(work);
    selectionRecords.set(rootSessionUuid, run);
    void run
      .finally(() => {
        if (selectionRecords.get(rootSessionUuid) === run) selectionRecords.delete(rootSessionUuid);
      })
      .catch(() => undefined);
    return run;
  }

  async function readBranchSelections(rootSessionUuid: string): Promise<BranchSelections> {
    const value = await host.kvGet(branchSelectionsPrefix + rootSessionUuid);
    const selections: BranchSelections = {};
    if (typeof value !== "object" || value === null || Array.isArray(value)) return selections;
    for (const [key, id] of Object.entries(value)) if (typeof id === "string") selections[key] = id;
    return selections;
  }

  function loadBranchSelections(rootSessionUuid: string): Promise<BranchSelections> {
    return inRecordOrder(rootSessionUuid, () => readBranchSelections(rootSessionUuid));
  }

  function saveBranchSelection(rootSessionUuid: string, selectionKey: string, messageUuid: string): Promise<void> {
    return inRecordOrder(rootSessionUuid, async () => {
      const selections = await readBranchSelections(rootSessionUuid);
      selections[selectionKey] = messageUuid;
      await host.kvSet(branchSelectionsPrefix + rootSessionUuid, selections);
    });
  }

  function deleteBranchSelections(rootSessionUuid: string): Promise<void> {
    return inRecordOrder(rootSessionUuid, () => host.kvRemove(branchSelectionsPrefix + rootSessionUuid));
  }

  return {
    loadChatKey,
    currentChatKey: () => loadedKey,
    getOrCreateChatKey,
    startChatPersistence,
    listSessions,
    listMessages,
    createSession,
    insertMessage,
    renameSession,
    deleteSession,
    finishReply,
    attachments: files,
    storeAttachment: async (id, plain, key, sessionUuid) => files.write(id, await files.encrypt(plain, key, sessionUuid)),
    loadAttachment: async (id, key, sessionUuid) => files.decrypt(await files.read(id), key, sessionUuid),
    loadBranchSelections,
    saveBranchSelection,
    deleteBranchSelections,
  };
}
