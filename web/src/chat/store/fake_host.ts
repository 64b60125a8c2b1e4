// An in-memory program for the store client's logic tests: a secure store, a file folder, and
// an attachment cipher that only the key it was sealed with opens.
import { MemoryStorage } from "../../testing/memory_storage";
import type { ChatStoreHost } from "./host";

type Handler = (args: Record<string, unknown>) => unknown;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function seal(plain: Uint8Array | string, key: string): Uint8Array {
  const body = typeof plain === "string" ? encoder.encode(plain) : plain;
  return new Uint8Array([...encoder.encode(`${key}:`), ...body]);
}

export function open(sealed: Uint8Array, key: string): Uint8Array {
  const prefix = encoder.encode(`${key}:`);
  if (sealed.length < prefix.length || prefix.some((b, i) => sealed[i] !== b)) throw new Error("decryption failed");
  return sealed.slice(prefix.length);
}

export class FakeHost implements ChatStoreHost {
  secure = new Map<string, string>();
  disk = new Map<string, Uint8Array>();
  kv = new Map<string, unknown>();
  storage = new MemoryStorage();
  calls: { command: string; args: unknown }[] = [];
  handlers: Record<string, Handler> = {};
  failReads = new Set<string>();
  files: ChatStoreHost["files"] = fakeFiles(this);

  constructor() {
    this.handlers = {
      secure_storage_get: ({ key }) => this.secure.get(String(key)) ?? null,
      secure_storage_set: ({ key, value }) => void this.secure.set(String(key), String(value)),
      secure_storage_delete: ({ key }) => void this.secure.delete(String(key)),
      chat_crypto_generate_key: () => "new-key",
      chat_db_has_existing_store: () => false,
      chat_db_open: () => true,
      chat_db_list_sessions: () => [],
    };
  }

  async call(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) throw new Error(`unexpected command ${command}`);
    return handler(args);
  }

  async callRaw(command: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    this.calls.push({ command, args: headers });
    const key = headers["chat-key"] ?? "";
    if (command === "chat_crypto_encrypt_attachment") return seal(bytes, key);
    return open(bytes, key);
  }

  local = () => this.storage;
  kvGet = async (key: string) => this.kv.get(key);
  kvSet = async (key: string, value: unknown) => void this.kv.set(key, value);
  kvRemove = async (key: string) => void this.kv.delete(key);

  fileText(path: string): string | undefined {
    const bytes = this.disk.get(path);
    return bytes && decoder.decode(bytes);
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }
}

function fakeFiles(host: FakeHost): ChatStoreHost["files"] {
  return {
    dataFolder: async () => "/data",
    tempFolder: async () => "/run/private",
    join: async (...parts) => parts.join("/"),
    mkdir: async () => undefined,
    exists: async (path) => host.disk.has(path),
    read: async (path) => {
      if (host.failReads.has(path)) throw new Error("I/O error");
      const bytes = host.disk.get(path);
      if (!bytes) throw new Error(`no file ${path}`);
      return bytes;
    },
    write: async (path, bytes) => void host.disk.set(path, bytes),
    remove: async (path) => void host.disk.delete(path),
  };
}
