import sodium from "libsodium-wrappers-sumo";
import { describe, expect, test } from "vitest";
import { instantiate, rawHkdf } from "./chat_crypto_module";

describe("the library's raw key derivation", () => {
  const fn = () => 0;
  const complete = { _malloc: fn, _free: fn, HEAPU8: new Uint8Array(1), _crypto_kdf_hkdf_sha256_extract: fn, _crypto_kdf_hkdf_sha256_expand: fn };
  const without = (name: string) => ({ libsodium: Object.fromEntries(Object.entries(complete).filter(([k]) => k !== name)) });

  test.each([
    ["no raw build", {}, "_malloc, _free, _crypto_kdf_hkdf_sha256_extract, _crypto_kdf_hkdf_sha256_expand, HEAPU8"],
    ["no expand", without("_crypto_kdf_hkdf_sha256_expand"), "does not export _crypto_kdf_hkdf_sha256_expand"],
    ["no extract", without("_crypto_kdf_hkdf_sha256_extract"), "does not export _crypto_kdf_hkdf_sha256_extract"],
    ["no heap", without("HEAPU8"), "does not export HEAPU8"],
    ["a heap of another kind", { libsodium: { ...complete, HEAPU8: [] } }, "does not export HEAPU8"],
  ])("%s is refused in words", (_, library, message) => {
    expect(() => rawHkdf(library)).toThrow(message);
  });

  test("the installed build has them, and attachments derive their keys through them", async () => {
    await sodium.ready;
    expect(() => rawHkdf(sodium)).not.toThrow();
    const module = await instantiate();
    const key = module.generateChatKey();
    const bytes = Uint8Array.from([1, 2, 3, 250]);
    const sealed = module.encryptChatAttachment(bytes, key, "session-a");
    expect([...module.decryptChatAttachment(sealed, key, "session-a")]).toEqual([...bytes]);
    expect(() => module.decryptChatAttachment(sealed, key, "session-b")).toThrow("Stream pull failed");
  });
});
