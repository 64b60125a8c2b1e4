import { beforeEach, describe, expect, test } from "vitest";
import { createChatStore } from "./chat_store";
import { FakeHost, open, seal } from "./fake_host";
import { normalizeTitle } from "./title";

const folder = "/data/avno_llmchat_attachments_v2";
const flag = "avno.chat.localMigration.v3";

describe("normalizeTitle", () => {
  const forty = "a".repeat(40);
  test.each([
    [forty, forty],
    [`${forty}b`, `${"a".repeat(39)}…`],
    ["  Trip \n\t to   Rome ", "Trip to Rome"],
    ["   ", "New chat"],
    [undefined, "New chat"],
    [42, "New chat"],
  ])("%j reads as %j", (given, expected) => {
    expect(normalizeTitle(given)).toBe(expected);
  });

  test("a surrogate pair at the cut is not split", () => {
    const title = `${"a".repeat(38)}😀${"b".repeat(5)}`;
    const normalized = normalizeTitle(title);
    expect(normalized).toBe(`${"a".repeat(38)}…`);
    expect(normalizeTitle("", "Untitled")).toBe("Untitled");
  });
});

describe("the chat key", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost();
  });

  test("a first start makes a key, keeps it under localChatKey.v2 and opens the store with it", async () => {
    const store = createChatStore(host);
    const key = await store.getOrCreateChatKey();
    expect(key).toBe("new-key");
    expect(host.secure.get("localChatKey.v2")).toBe("new-key");
    await store.startChatPersistence(key);
    const openCall = host.calls.find((c) => c.command === "chat_db_open");
    expect(openCall?.args).toEqual({ input: { keyB64: "new-key", recoveryKeysB64: ["new-key"] } });
    expect(host.storage.getItem(flag)).toBe("1");
    expect(store.currentChatKey()).toBe("new-key");
  });

  test.each([
    ["the program has a store", (h: FakeHost) => (h.handlers.chat_db_has_existing_store = () => true)],
    ["local storage has the old store", (h: FakeHost) => h.storage.setItem("avno.chat.store.v1", "{}")],
  ])("with existing chat data and no key (%s) no key is made", async (_, arrange) => {
    arrange(host);
    await expect(createChatStore(host).getOrCreateChatKey()).rejects.toThrow("Existing chat data has no encryption key");
    expect(host.commands()).not.toContain("chat_crypto_generate_key");
    expect(host.secure.size).toBe(0);
  });

  // A keyring that is locked or not running: its key may be there, so none is made in its place,
  // also when no chat data is found beside it.
  test("a key that cannot be read is never replaced", async () => {
    host.handlers.secure_storage_get = () => {
      throw Object.assign(new Error("Couldn't access platform secure storage: the keyring collection /c/login is locked"), { name: "secure_storage" });
    };
    await expect(createChatStore(host).getOrCreateChatKey()).rejects.toThrow("is locked");
    expect(host.commands()).not.toContain("chat_crypto_generate_key");
    expect(host.commands()).not.toContain("secure_storage_set");
  });

  test("a key found only in chat-keys.json is loaded, copied, and the file goes after the clean-up", async () => {
    host.disk.set("/data/chat-keys.json", new TextEncoder().encode(JSON.stringify({ localChatKey: "file-key" })));
    host.secure.set("remoteChatKey", "r");
    const store = createChatStore(host);
    expect(await store.getOrCreateChatKey()).toBe("file-key");
    expect(host.secure.get("localChatKey.v2")).toBe("file-key");
    await store.startChatPersistence("file-key");
    expect(host.disk.has("/data/chat-keys.json")).toBe(false);
    expect(host.secure.has("remoteChatKey")).toBe(false);
    expect(host.storage.getItem(flag)).toBe("1");
  });

  test("candidates come in order without repeats; after the migration only the stored key counts", async () => {
    host.secure.set("localChatKey.v2", "k2");
    host.secure.set("localChatKey", "k1");
    host.storage.setItem("avno.chatKey.local", "k2");
    const first = createChatStore(host);
    expect(await first.loadChatKey()).toBe("k2");
    await first.startChatPersistence("k2");
    expect(host.calls.find((c) => c.command === "chat_db_open")?.args).toEqual({ input: { keyB64: "k2", recoveryKeysB64: ["k2", "k1"] } });
    expect(host.storage.getItem("avno.chatKey.local")).toBeNull();
    host.calls = [];
    const later = createChatStore(host);
    await later.loadChatKey();
    expect(host.commands()).toEqual(["secure_storage_get"]);
  });

  test("a failed key read is retried by the next call; a successful one is not repeated", async () => {
    let fail = true;
    host.handlers.secure_storage_get = () => {
      if (fail) throw new Error("locked");
      return "k";
    };
    const store = createChatStore(host);
    await expect(store.loadChatKey()).rejects.toThrow("locked");
    fail = false;
    expect(await store.loadChatKey()).toBe("k");
    const reads = host.commands().length;
    await store.loadChatKey();
    expect(host.commands().length).toBe(reads);
  });
});

describe("the migration", () => {
  let host: FakeHost;
  const session = "s1";
  beforeEach(() => {
    host = new FakeHost();
    host.secure.set("localChatKey.v2", "new");
    host.secure.set("localChatKey", "old");
    host.handlers.chat_db_list_sessions = () => [{ sessionUuid: session }];
    host.handlers.chat_db_get_messages = () => [
      { messageUuid: "m1", attachments: [{ id: "a1", kind: "image", name: "x.png", size: 3 }, { id: "a2", kind: "image", name: "y.png", size: 3 }] },
    ];
  });

  async function migrate() {
    const store = createChatStore(host);
    await store.startChatPersistence((await store.loadChatKey())!);
  }

  test("re-encrypts an attachment in an old key, leaves one in the current key alone, and then removes the old keys", async () => {
    host.disk.set(`${folder}/a1`, seal("one", "old"));
    const current = seal("two", "new");
    host.disk.set(`${folder}/a2`, current);
    await migrate();
    expect(new TextDecoder().decode(open(host.disk.get(`${folder}/a1`)!, "new"))).toBe("one");
    expect(host.disk.get(`${folder}/a2`)).toBe(current);
    expect(host.disk.has(`${folder}/a1.migrating`)).toBe(false);
    expect(host.secure.has("localChatKey")).toBe(false);
    expect(host.storage.getItem(flag)).toBe("1");
  });

  test("an attachment that could not be moved keeps the old keys and the flag unset; the next start finishes", async () => {
    host.disk.set(`${folder}/a1`, seal("one", "old"));
    host.failReads.add(`${folder}/a1`);
    await migrate();
    expect(host.secure.get("localChatKey")).toBe("old");
    expect(host.storage.getItem(flag)).toBeNull();
    host.failReads.clear();
    await migrate();
    expect(new TextDecoder().decode(open(host.disk.get(`${folder}/a1`)!, "new"))).toBe("one");
    expect(host.secure.has("localChatKey")).toBe(false);
    expect(host.storage.getItem(flag)).toBe("1");
  });

  test("a removal that fails leaves the flag unset: every other old key still goes, and the next start finishes", async () => {
    host.storage.setItem("avno.chatKey.local", "plain-old-key");
    host.disk.set("/data/chat-keys.json", new TextEncoder().encode(JSON.stringify({ localChatKey: "old" })));
    const remove = host.handlers.secure_storage_delete!;
    host.handlers.secure_storage_delete = (args) => {
      if (args.key === "localChatKey") throw new Error("the secret service is locked");
      return remove(args);
    };
    await migrate();
    expect(host.storage.getItem(flag)).toBeNull();
    expect(host.secure.get("localChatKey")).toBe("old");
    expect(host.storage.getItem("avno.chatKey.local")).toBeNull();
    expect(host.disk.has("/data/chat-keys.json")).toBe(false);
    host.handlers.secure_storage_delete = remove;
    await migrate();
    expect(host.secure.has("localChatKey")).toBe(false);
    expect(host.storage.getItem(flag)).toBe("1");
  });

  test("an attachment no key opens counts as settled; a leftover copy in the current key replaces the file", async () => {
    host.disk.set(`${folder}/a1`, seal("lost", "nobody"));
    host.disk.set(`${folder}/a2`, seal("half", "old"));
    host.disk.set(`${folder}/a2.migrating`, seal("half", "new"));
    await migrate();
    expect(host.disk.get(`${folder}/a1`)).toEqual(seal("lost", "nobody"));
    expect(host.disk.get(`${folder}/a2`)).toEqual(seal("half", "new"));
    expect(host.disk.has(`${folder}/a2.migrating`)).toBe(false);
    expect(host.storage.getItem(flag)).toBe("1");
  });

  test("an old local store is imported with the key that opens it; a store no key opens leaves the flag unset", async () => {
    host.handlers.chat_db_list_sessions = () => [];
    const payloads: Record<string, string> = { s: JSON.stringify({ title: "  Old   trip " }), m: JSON.stringify({ text: "hi" }) };
    host.handlers.chat_crypto_decrypt_payload = ({ input }) => {
      const { encryptedDataB64, keyB64 } = input as Record<string, string>;
      if (keyB64 !== "old") throw new Error("wrong key");
      return payloads[encryptedDataB64 ?? ""];
    };
    host.handlers.chat_crypto_decrypt_field = () => "photo.png";
    const upserts: unknown[] = [];
    const inserts: unknown[] = [];
    host.handlers.chat_db_upsert_session = (a) => void upserts.push(a);
    host.handlers.chat_db_insert_message_with_uuid = (a) => void inserts.push(a);
    const oldStore = {
      sessions: [
        { sessionUuid: "s1", createdAt: 5, updatedAt: 6, encryptedData: "s", header: "h" },
        { sessionUuid: "gone", createdAt: 1, updatedAt: 1, encryptedData: "s", header: "h", isDeleted: true },
      ],
      messages: [
        { messageUuid: "m1", sessionUuid: "s1", sender: "self", createdAt: 7, encryptedData: "m", header: "h", attachments: [{ id: "a9", kind: "image", size: 2, encryptedName: "n" }] },
        { messageUuid: "m2", sessionUuid: "gone", sender: "self", createdAt: 8, encryptedData: "m", header: "h", attachments: [] },
      ],
      attachmentBytes: [{ id: "a9", data: btoa("xy") }],
    };
    host.storage.setItem("avno.chat.store.v1", JSON.stringify(oldStore));
    await migrate();
    expect(upserts).toEqual([{ input: { sessionUuid: "s1", title: "Old trip", createdAt: 5, updatedAt: 6 } }]);
    expect(inserts).toEqual([
      { input: { messageUuid: "m1", sessionUuid: "s1", parentMessageUuid: null, sender: "self", text: "hi", createdAt: 7, attachments: [{ id: "a9", kind: "image", name: "photo.png", size: 2 }] } },
    ]);
    expect(new TextDecoder().decode(host.disk.get(`${folder}/a9`))).toBe("xy");
    expect(host.storage.getItem("avno.chat.store.v1")).toBeNull();
    expect(host.storage.getItem(flag)).toBe("1");

    const again = new FakeHost();
    again.secure.set("localChatKey.v2", "new");
    again.storage.setItem("avno.chat.store.v1", JSON.stringify(oldStore));
    again.handlers.chat_crypto_decrypt_payload = () => {
      throw new Error("wrong key");
    };
    host = again;
    await migrate();
    expect(again.storage.getItem(flag)).toBeNull();
    expect(again.storage.getItem("avno.chat.store.v1")).not.toBeNull();
  });
  test("an old message that continues one of another chat is imported as the start of a branch of its own chat", async () => {
    host.handlers.chat_db_list_sessions = () => [];
    host.handlers.chat_crypto_decrypt_payload = ({ input }) => JSON.stringify({ title: "t", text: (input as Record<string, string>).encryptedDataB64 });
    const inserts: { input: { messageUuid: string; parentMessageUuid: string | null } }[] = [];
    host.handlers.chat_db_upsert_session = () => undefined;
    host.handlers.chat_db_insert_message_with_uuid = (a) => void inserts.push(a as (typeof inserts)[number]);
    const session = (sessionUuid: string) => ({ sessionUuid, createdAt: 1, updatedAt: 1, encryptedData: "s", header: "h" });
    const message = (messageUuid: string, sessionUuid: string, parentMessageUuid: string | null, createdAt: number, deleted = false) => ({
      messageUuid, sessionUuid, parentMessageUuid, sender: "self", createdAt, encryptedData: messageUuid, header: "h", attachments: [], isDeleted: deleted,
    });
    const oldStore = {
      sessions: [session("a"), session("b")],
      messages: [
        message("a1", "a", null, 2),
        message("b1", "b", "a1", 3), // continues the other chat's message, stored before it
        message("a2", "a", "b2", 4), // continues the other chat's message, stored after it
        message("b2", "b", "b1", 5),
        message("gone", "b", null, 6, true),
        message("b3", "b", "gone", 7), // its parent was deleted
      ],
      attachmentBytes: [],
    };
    host.storage.setItem("avno.chat.store.v1", JSON.stringify(oldStore));
    await migrate();
    expect(inserts.map(({ input }) => [input.messageUuid, input.parentMessageUuid])).toEqual([
      ["a1", null],
      ["b1", null],
      ["a2", null],
      ["b2", "b1"],
      ["b3", "gone"],
    ]);
  });
});

describe("store operations", () => {
  test("the first user message names a fresh session; deleting a session removes its files and selections", async () => {
    const host = new FakeHost();
    const renames: unknown[] = [];
    host.handlers.chat_db_insert_message = ({ input }) => ({ ...(input as object), messageUuid: "m1", createdAt: 1 });
    host.handlers.chat_db_get_session = () => ({ title: "New chat" });
    host.handlers.chat_db_update_session_title = (a) => void renames.push(a);
    host.handlers.chat_db_delete_session = () => ["a1", "../escape"];
    const store = createChatStore(host);
    const message = await store.insertMessage("s1", "self", "  What is\nthe plan? ", undefined);
    expect(message).toMatchObject({ messageUuid: "m1", sender: "self", attachments: [] });
    expect(message.parentMessageUuid).toBeUndefined();
    expect(renames).toEqual([{ sessionUuid: "s1", title: "What is the plan?" }]);

    host.disk.set(`${folder}/a1`, seal("x", "k"));
    await store.saveBranchSelection("s1", "root", "m1");
    expect(await store.loadBranchSelections("s1")).toEqual({ root: "m1" });
    await store.deleteSession("s1");
    expect(host.disk.has(`${folder}/a1`)).toBe(false);
    expect(await store.loadBranchSelections("s1")).toEqual({});
  });

  test("branch selections drop entries that are not texts", async () => {
    const host = new FakeHost();
    host.kv.set("avno.chat.branchSelections.v1.s", { a: "m", b: 3 });
    host.kv.set("avno.chat.branchSelections.v1.t", ["m"]);
    const store = createChatStore(host);
    expect(await store.loadBranchSelections("s")).toEqual({ a: "m" });
    expect(await store.loadBranchSelections("t")).toEqual({});
  });

  test("branch choices of one chat are read and written one after another, each write on the one before", async () => {
    const host = new FakeHost();
    const store = createChatStore(host);
    const record = "avno.chat.branchSelections.v1.s";
    const write = host.kvSet;
    // The first write waits until the test lets it go; the others run at once.
    let release!: () => void;
    let reached!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const atFirstWrite = new Promise<void>((r) => (reached = r));
    let writes = 0;
    host.kvSet = async (key, value) => {
      if (writes++ === 0) {
        reached();
        await held;
      }
      return write(key, value);
    };
    const switched = store.saveBranchSelection("s", "q1", "a1");
    await atFirstWrite;
    const saved = store.saveBranchSelection("s", "q2", "b2");
    const read = store.loadBranchSelections("s");
    const other = store.saveBranchSelection("t", "q", "x");
    await other;
    // Another chat's record does not wait; this chat's second choice waits for the first.
    expect(host.kv.get("avno.chat.branchSelections.v1.t")).toEqual({ q: "x" });
    expect(host.kv.has(record)).toBe(false);
    release();
    await Promise.all([switched, saved]);
    expect(await read).toEqual({ q1: "a1", q2: "b2" });
    expect(host.kv.get(record)).toEqual({ q1: "a1", q2: "b2" });

    // A write that fails goes to its caller only; the next one is made on the record as it is.
    let failNext = true;
    host.kvSet = async (key, value) => {
      if (!failNext) return write(key, value);
      failNext = false;
      throw new Error("disk full");
    };
    const failed = store.saveBranchSelection("s", "q3", "c3");
    const next = store.saveBranchSelection("s", "q1", "a9");
    const deleted = store.deleteBranchSelections("s");
    const afterDeletion = store.loadBranchSelections("s");
    await expect(failed).rejects.toThrow("disk full");
    await next;
    await deleted;
    expect(await afterDeletion).toEqual({});
  });

  test("attachments round-trip through the cipher with the chat key and session", async () => {
    const host = new FakeHost();
    const store = createChatStore(host);
    await store.storeAttachment("a1", new Uint8Array([1, 2, 3]), "k", "s");
    expect(host.calls.at(-1)?.args).toEqual({ "chat-key": "k", "session-uuid": "s" });
    expect(await store.loadAttachment("a1", "k", "s")).toEqual(new Uint8Array([1, 2, 3]));
    await expect(store.loadAttachment("../../etc/passwd", "k", "s")).rejects.toThrow("Not an attachment id");
  });
});
