// Attachment files: one encrypted file per attachment id in the attachments folder.
import { newNamedError } from "../../logging/named_error";
import type { ChatStoreHost } from "./host";
import { attachmentsFolderName } from "./storage_names";

// An id names a file inside the folder and nothing else.
export function checkAttachmentId(id: string): string {
  if (!/^[A-Za-z0-9_-]{1,128}$/.test(id)) throw newNamedError("invalid_attachment_id", `Not an attachment id: ${JSON.stringify(id)}`);
  return id;
}

export interface AttachmentFiles {
  folder(): Promise<string>;
  path(id: string): Promise<string>;
  write(id: string, bytes: Uint8Array): Promise<void>;
  read(id: string): Promise<Uint8Array>;
  exists(id: string): Promise<boolean>;
  remove(id: string): Promise<void>;
  // The same operations on an arbitrary name inside the folder (the ".migrating" copies).
  byName: {
    write(name: string, bytes: Uint8Array): Promise<void>;
    read(name: string): Promise<Uint8Array>;
    exists(name: string): Promise<boolean>;
    remove(name: string): Promise<void>;
  };
  encrypt(plain: Uint8Array, key: string, sessionUuid: string): Promise<Uint8Array>;
  decrypt(sealed: Uint8Array, key: string, sessionUuid: string): Promise<Uint8Array>;
}

function asBytes(value: unknown, command: string): Uint8Array {
  if (value instanceof Uint8Array) return value;
  throw newNamedError("transport", `${command} answered no bytes`);
}

export function attachmentFiles(host: ChatStoreHost): AttachmentFiles {
  let folder: Promise<string> | undefined;
  const folderPath = () => {
    if (!folder) {
      folder = (async () => {
        const path = await host.files.join(await host.files.dataFolder(), attachmentsFolderName);
        await host.files.mkdir(path);
        return path;
      })();
      folder.catch(() => {
        folder = undefined;
      });
    }
    return folder;
  };
  const named = async (name: string) => host.files.join(await folderPath(), name);
  const byName = {
    write: async (name: string, bytes: Uint8Array) => host.files.write(await named(name), bytes),
    read: async (name: string) => host.files.read(await named(name)),
    exists: async (name: string) => host.files.exists(await named(name)),
    remove: async (name: string) => {
      const path = await named(name);
      if (await host.files.exists(path)) await host.files.remove(path);
    },
  };
  return {
    folder: folderPath,
    path: (id) => named(checkAttachmentId(id)),
    write: (id, bytes) => byName.write(checkAttachmentId(id), bytes),
    read: (id) => byName.read(checkAttachmentId(id)),
    exists: (id) => byName.exists(checkAttachmentId(id)),
    remove: (id) => byName.remove(checkAttachmentId(id)),
    byName,
    encrypt: async (plain, key, sessionUuid) =>
      asBytes(await host.callRaw("chat_crypto_encrypt_attachment", plain, { "chat-key": key, "session-uuid": sessionUuid }), "chat_crypto_encrypt_attachment"),
    decrypt: async (sealed, key, sessionUuid) =>
      asBytes(await host.callRaw("chat_crypto_decrypt_attachment", sealed, { "chat-key": key, "session-uuid": sessionUuid }), "chat_crypto_decrypt_attachment"),
  };
}
