// The chat crypto of the back end, in the page: the same seven operations with the same formats
// and refusal texts, on libsodium's WebAssembly build (its secret stream and HKDF-SHA-256). Used
// only outside the application's window, where no native commands exist; this file and the
// library are one chunk, fetched on the first call.
import sodium from "libsodium-wrappers-sumo";
import { base64Decode, base64Encode, utf8Text } from "./text_codecs";

export interface EncryptedPayload {
  encryptedData: string;
  header: string;
}

export interface ChatCryptoModule {
  generateChatKey(): string;
  encryptChatField(text: string, keyB64: string): string;
  decryptChatField(field: string, keyB64: string): string;
  encryptChatPayload(text: string, keyB64: string): EncryptedPayload;
  decryptChatPayload(encryptedData: string, header: string, keyB64: string): string;
  encryptChatAttachment(bytes: Uint8Array, keyB64: string, sessionId: string): Uint8Array;
  decryptChatAttachment(blob: Uint8Array, keyB64: string, sessionId: string): Uint8Array;
}

// The formats (fixed: data written by either side must stay readable by the other).
const keyLength = 32;
const headerLength = 24;
const messageOverhead = 17;
const fieldPrefix = "enc:v1:";
// The HKDF info of attachment keys.
const attachmentKeyLabel = "avno-attachment-key-1";

// A refusal with the text the native command answers.
export class ChatCryptoError extends Error {
  override name = "ChatCryptoError";
}

const fail = (text: string): never => {
  throw new ChatCryptoError(text);
};

// Refusals of the text codecs keep their texts.
function guarded<T>(run: () => T): T {
  try {
    return run();
  } catch (e) {
    if (e instanceof ChatCryptoError) throw e;
    throw new ChatCryptoError(e instanceof Error ? e.message : String(e));
  }
}

const utf8 = (text: string) => new TextEncoder().encode(text);

function checkedKey(key: Uint8Array): Uint8Array {
  if (key.length !== keyLength) fail(`Invalid key length: expected ${keyLength}, got ${key.length}`);
  return key;
}

// One push of the whole message with the final tag, no additional data.
function seal(plain: Uint8Array, key: Uint8Array): { sealed: Uint8Array; header: Uint8Array } {
  const { state, header } = sodium.crypto_secretstream_xchacha20poly1305_init_push(key);
  const sealed = sodium.crypto_secretstream_xchacha20poly1305_push(state, plain, null, sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  return { sealed, header };
}

function open(sealed: Uint8Array, header: Uint8Array, key: Uint8Array): Uint8Array {
  checkedKey(key);
  if (sealed.length < messageOverhead) fail(`Ciphertext too short: minimum ${messageOverhead}, got ${sealed.length}`);
  let pulled: { message: Uint8Array; tag: number } | false;
  try {
    const state = sodium.crypto_secretstream_xchacha20poly1305_init_pull(header, key);
    pulled = sodium.crypto_secretstream_xchacha20poly1305_pull(state, sealed, null);
  } catch {
    pulled = false;
  }
  if (!pulled) return fail("Stream pull failed");
  if (pulled.tag !== sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
    sodium.memzero(pulled.message);
    fail("Stream truncated: EOF before final tag");
  }
  return pulled.message;
}

// The library wraps no HKDF; its raw build exports the functions, which are not part of its
// wrapper's interface, so the version is pinned and their presence checked once at loading.
interface RawHkdf {
  _malloc(n: number): number;
  _free(p: number): void;
  HEAPU8: Uint8Array;
  _crypto_kdf_hkdf_sha256_extract(prk: number, salt: number, saltLength: number, ikm: number, ikmLength: number): number;
  _crypto_kdf_hkdf_sha256_expand(out: number, outLength: number, info: number, infoLength: number, prk: number): number;
}

const rawFunctions = ["_malloc", "_free", "_crypto_kdf_hkdf_sha256_extract", "_crypto_kdf_hkdf_sha256_expand"] as const;

export function rawHkdf(library: unknown): RawHkdf {
  const exported = (library as { libsodium?: Record<string, unknown> } | undefined)?.libsodium;
  const missing: string[] = rawFunctions.filter((name) => typeof exported?.[name] !== "function");
  if (!(exported?.HEAPU8 instanceof Uint8Array)) missing.push("HEAPU8");
  if (missing.length > 0) {
    throw new Error(`The in-page crypto cannot derive attachment keys: the loaded libsodium build does not export ${missing.join(", ")}`);
  }
  return exported as unknown as RawHkdf;
}

let raw: RawHkdf | undefined;

// HKDF-SHA-256 (extract with the session id as salt, expand with the label) in the library.
function attachmentKey(keyB64: string, sessionId: string): Uint8Array {
  const ikm = base64Decode(keyB64);
  const salt = utf8(sessionId);
  const info = utf8(attachmentKeyLabel);
  const lib = (raw ??= rawHkdf(sodium));
  const sizes = [32, Math.max(salt.length, 1), Math.max(ikm.length, 1), info.length, keyLength];
  const [prk, saltAt, ikmAt, infoAt, outAt] = sizes.map((n) => lib._malloc(n)) as [number, number, number, number, number];
  try {
    lib.HEAPU8.set(salt, saltAt);
    lib.HEAPU8.set(ikm, ikmAt);
    lib.HEAPU8.set(info, infoAt);
    if (lib._crypto_kdf_hkdf_sha256_extract(prk, saltAt, salt.length, ikmAt, ikm.length) !== 0) fail("Key derivation failed");
    if (lib._crypto_kdf_hkdf_sha256_expand(outAt, keyLength, infoAt, info.length, prk) !== 0) fail("Key derivation failed");
    return lib.HEAPU8.slice(outAt, outAt + keyLength);
  } finally {
    // Key material does not outlive the call in the module's memory.
    lib.HEAPU8.fill(0, prk, prk + 32);
    lib.HEAPU8.fill(0, ikmAt, ikmAt + ikm.length);
    lib.HEAPU8.fill(0, outAt, outAt + keyLength);
    for (const at of [prk, saltAt, ikmAt, infoAt, outAt]) lib._free(at);
    sodium.memzero(ikm);
  }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

const operations: ChatCryptoModule = {
  generateChatKey: () => base64Encode(sodium.randombytes_buf(keyLength)),
  encryptChatField: (text, keyB64) =>
    guarded(() => {
      const { sealed, header } = seal(utf8(text), checkedKey(base64Decode(keyB64)));
      return `${fieldPrefix}${base64Encode(sealed)}:${base64Encode(header)}`;
    }),
  decryptChatField: (field, keyB64) =>
    guarded(() => {
      const key = base64Decode(keyB64);
      const parts = field.split(":");
      if (parts.length !== 4 || parts[0] !== "enc" || parts[1] !== "v1") fail("invalid encrypted field format");
      const sealed = base64Decode(parts[2]!);
      const header = base64Decode(parts[3]!);
      if (header.length !== headerLength) fail("invalid encrypted field format");
      return utf8Text(open(sealed, header, key));
    }),
  encryptChatPayload: (text, keyB64) =>
    guarded(() => {
      const { sealed, header } = seal(utf8(text), checkedKey(base64Decode(keyB64)));
      return { encryptedData: base64Encode(sealed), header: base64Encode(header) };
    }),
  decryptChatPayload: (encryptedData, headerB64, keyB64) =>
    guarded(() => {
      const sealed = base64Decode(encryptedData);
      const header = base64Decode(headerB64);
      if (header.length !== headerLength) fail(`Invalid header length: expected ${headerLength}, got ${header.length}`);
      return utf8Text(open(sealed, header, base64Decode(keyB64)));
    }),
  encryptChatAttachment: (bytes, keyB64, sessionId) =>
    guarded(() => {
      // A key made only of public values would protect nothing.
      if (base64Decode(keyB64).length === 0) fail("Invalid key: the key is empty");
      const key = attachmentKey(keyB64, sessionId);
      try {
        const { sealed, header } = seal(bytes, key);
        return concat(header, sealed);
      } finally {
        sodium.memzero(key);
      }
    }),
  decryptChatAttachment: (blob, keyB64, sessionId) =>
    guarded(() => {
      const key = attachmentKey(keyB64, sessionId);
      try {
        if (blob.length < headerLength) fail(`invalid blob length: expected at least ${headerLength} bytes, got ${blob.length}`);
        return open(blob.subarray(headerLength), blob.subarray(0, headerLength), key);
      } finally {
        sodium.memzero(key);
      }
    }),
};

// Resolves once the library's WebAssembly is instantiated.
export async function instantiate(): Promise<ChatCryptoModule> {
  await sodium.ready;
  raw = rawHkdf(sodium);
  return operations;
}
