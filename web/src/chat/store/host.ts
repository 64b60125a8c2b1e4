// What the chat store client needs of the program: its commands, the secure store (itself a
// command), the file and path plugins, local storage and the key-value store. The page uses the
// real one; the logic tests give a small in-memory one.
import { isCryptoCommand, pageCryptoCall, pageCryptoRawCall, usesPageCrypto } from "../../crypto/page_crypto";
import { kvGet, kvRemove, kvSet } from "../../logging/kv_store";
import { invoke, invokeRaw } from "../../shell/commands";
import type { JsonCommand, RawCommand } from "../../shell/command_map";
import { exists, mkdir, readFile, remove, writeFile } from "../../shell/plugins/fs";
import { appDataDir, join } from "../../shell/plugins/path";

export interface ChatStoreFiles {
  dataFolder(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  read(path: string): Promise<Uint8Array>;
  write(path: string, bytes: Uint8Array): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface ChatStoreHost {
  call(command: JsonCommand, args: Record<string, unknown>): Promise<unknown>;
  callRaw(command: RawCommand, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  local(): Storage;
  kvGet(key: string): Promise<unknown>;
  kvSet(key: string, value: unknown): Promise<void>;
  kvRemove(key: string): Promise<void>;
  files: ChatStoreFiles;
}

// Outside the application's window the chat crypto runs in the page.
export const programHost: ChatStoreHost = {
  call: (command, args) => (isCryptoCommand(command) && usesPageCrypto() ? pageCryptoCall(command, args) : invoke(command, args as never)),
  callRaw: (command, bytes, headers) =>
    isCryptoCommand(command) && usesPageCrypto() ? pageCryptoRawCall(command, bytes, headers) : invokeRaw(command, bytes, headers),
  local: () => localStorage,
  kvGet,
  kvSet,
  kvRemove,
  files: {
    dataFolder: appDataDir,
    join,
    mkdir,
    exists,
    read: readFile,
    write: (path, bytes) => writeFile(path, bytes),
    remove,
  },
};
