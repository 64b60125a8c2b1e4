// The chat page's crypto: in the application's window the native commands; outside it (a page
// opened in an ordinary browser) the in-page module, loaded once on the first call. A failed
// load fails the calls that waited for it, and the next call tries again.
import { isInShell } from "../shell/in_shell";
import type { ChatCryptoModule } from "./chat_crypto_module";

let loading: Promise<ChatCryptoModule> | undefined;

export function loadChatCryptoModule(): Promise<ChatCryptoModule> {
  loading ??= import("./chat_crypto_module")
    .then((m) => m.instantiate())
    .then(
      (module) => {
        // The module logs through the frame's hook, like every compiled module of the page.
        window.orviModuleLog?.("INFO", "chat_crypto", "in-page crypto module loaded");
        return module;
      },
      (e: unknown) => {
        loading = undefined;
        throw e;
      },
    );
  return loading;
}

export const cryptoCommands = [
  "chat_crypto_generate_key",
  "chat_crypto_encrypt_field",
  "chat_crypto_decrypt_field",
  "chat_crypto_encrypt_payload",
  "chat_crypto_decrypt_payload",
  "chat_crypto_encrypt_attachment",
  "chat_crypto_decrypt_attachment",
] as const;
export type CryptoCommand = (typeof cryptoCommands)[number];

export function isCryptoCommand(command: string): command is CryptoCommand {
  return (cryptoCommands as readonly string[]).includes(command);
}

// Outside the window the module answers the crypto commands with the native answers' shapes.
export function usesPageCrypto(): boolean {
  return !isInShell();
}

type Input = { value?: unknown; keyB64?: unknown; encryptedDataB64?: unknown; headerB64?: unknown };

const text = (value: unknown, what: string): string => {
  if (typeof value !== "string") throw new TypeError(`${what} must be a text`);
  return value;
};

export async function pageCryptoCall(command: CryptoCommand, args: Record<string, unknown>): Promise<unknown> {
  const module = await loadChatCryptoModule();
  const input = (args.input ?? {}) as Input;
  switch (command) {
    case "chat_crypto_generate_key":
      return module.generateChatKey();
    case "chat_crypto_encrypt_field":
      return module.encryptChatField(text(input.value, "value"), text(input.keyB64, "keyB64"));
    case "chat_crypto_decrypt_field":
      return module.decryptChatField(text(input.value, "value"), text(input.keyB64, "keyB64"));
    case "chat_crypto_encrypt_payload":
      return module.encryptChatPayload(text(input.value, "value"), text(input.keyB64, "keyB64"));
    case "chat_crypto_decrypt_payload":
      return module.decryptChatPayload(text(input.encryptedDataB64, "encryptedDataB64"), text(input.headerB64, "headerB64"), text(input.keyB64, "keyB64"));
    default:
      throw new TypeError(`${command} takes a raw body`);
  }
}

export async function pageCryptoRawCall(command: CryptoCommand, bytes: Uint8Array, headers: Record<string, string>): Promise<Uint8Array> {
  const module = await loadChatCryptoModule();
  const key = text(headers["chat-key"], "chat-key");
  const session = text(headers["session-uuid"], "session-uuid");
  if (command === "chat_crypto_encrypt_attachment") return module.encryptChatAttachment(bytes, key, session);
  if (command === "chat_crypto_decrypt_attachment") return module.decryptChatAttachment(bytes, key, session);
  throw new TypeError(`${command} takes a JSON body`);
}
