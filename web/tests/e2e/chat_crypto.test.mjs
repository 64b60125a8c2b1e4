// The in-page crypto module of pages opened outside the application's window, against the
// native crypto commands of the real back end: the same formats both ways and the same refusals;
// loaded once, and never fetched in the window.
import assert from "node:assert/strict";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchChromium } from "./browser.mjs";
import { startBackendRelay } from "./fixture.mjs";

const moduleChunkPrefix = "chat_crypto_module-";

async function moduleChunk() {
  const dist = process.env.AVNO_WEB_DIST ?? join(import.meta.dirname, "../../dist");
  const names = (await readdir(join(dist, "assets"))).filter((n) => n.startsWith(moduleChunkPrefix) && n.endsWith(".js"));
  assert.equal(names.length, 1, `one module chunk: ${names}`);
  return `/assets/${names[0]}`;
}

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

// The page calls one of the module's operations; bytes travel as base64, failures as their text.
async function inPage(page, chunk, operation, ...args) {
  return page.evaluate(
    async ({ chunk, operation, args }) => {
      const module = await (await import(chunk)).instantiate();
      const fromB64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
      const toB64 = (bytes) => btoa(String.fromCharCode(...bytes));
      const decoded = args.map((a) => (a && typeof a === "object" && "bytes" in a ? fromB64(a.bytes) : a));
      try {
        const result = module[operation](...decoded);
        return { ok: result instanceof Uint8Array ? { bytes: toB64(result) } : result };
      } catch (e) {
        return { err: e.message };
      }
    },
    { chunk, operation, args },
  );
}

describe("the in-page crypto module", () => {
  let fixture;
  let browser;
  let page;
  let chunk;
  const requests = [];
  const native = async (cmd, input) => {
    const line = await fixture.relay.backend.call(cmd, { args: { input } });
    return "ok" in line ? { ok: line.ok } : { err: line.err.message };
  };
  const nativeRaw = async (cmd, bytes, key, session) => {
    const line = await fixture.relay.backend.call(cmd, { headers: { "chat-key": key, "session-uuid": session }, body_b64: b64(bytes) });
    return "ok_b64" in line ? { ok: { bytes: line.ok_b64 } } : { err: line.err.message };
  };

  before(async () => {
    fixture = await startBackendRelay();
    browser = await launchChromium();
    chunk = await moduleChunk();
    page = await browser.context.newPage();
    page.on("request", (r) => requests.push(new URL(r.url()).pathname));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
  });
  after(async () => {
    await browser?.close();
    const exit = await fixture?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });

  test("outside the window the page made its chat key with the module, fetched once", async () => {
    assert.equal(fixture.relay.calls.filter((c) => c.cmd.startsWith("chat_crypto_")).length, 0);
    const key = (await fixture.relay.backend.call("secure_storage_get", { args: { key: "localChatKey.v2" } })).ok;
    assert.equal(Buffer.from(key, "base64").length, 32);
    assert.equal(b64(Buffer.from(key, "base64")), key);
    // The key opened the store: the back end took it.
    assert.equal(fixture.relay.calls.find((c) => c.cmd === "chat_db_open")?.answer.ok, true);
    await inPage(page, chunk, "generateChatKey");
    assert.equal(requests.filter((p) => p === chunk).length, 1);
  });

  test("fields, payloads and attachments made by either side open on the other", async () => {
    const key = (await native("chat_crypto_generate_key")).ok;
    const text = "Grüße 👋 \"quoted\" \n and more";
    const field = await inPage(page, chunk, "encryptChatField", text, key);
    assert.match(field.ok, /^enc:v1:[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]{32}$/);
    assert.deepEqual(await native("chat_crypto_decrypt_field", { value: field.ok, keyB64: key }), { ok: text });
    const nativeField = (await native("chat_crypto_encrypt_field", { value: text, keyB64: key })).ok;
    assert.deepEqual(await inPage(page, chunk, "decryptChatField", nativeField, key), { ok: text });
    assert.deepEqual(await inPage(page, chunk, "decryptChatField", (await inPage(page, chunk, "encryptChatField", "", key)).ok, key), { ok: "" });

    const json = JSON.stringify({ messages: [{ text }], n: 1 });
    const payload = (await inPage(page, chunk, "encryptChatPayload", json, key)).ok;
    assert.deepEqual(await native("chat_crypto_decrypt_payload", { encryptedDataB64: payload.encryptedData, headerB64: payload.header, keyB64: key }), { ok: json });
    const nativePayload = (await native("chat_crypto_encrypt_payload", { value: json, keyB64: key })).ok;
    assert.deepEqual(await inPage(page, chunk, "decryptChatPayload", nativePayload.encryptedData, nativePayload.header, key), { ok: json });

    const session = "0b6c3a52-7d1e-4c1f-9a55-3f1f9c2e8d10";
    const bytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) & 0xff);
    const sealed = (await inPage(page, chunk, "encryptChatAttachment", { bytes: b64(bytes) }, key, session)).ok;
    assert.equal(Buffer.from(sealed.bytes, "base64").length, bytes.length + 41);
    assert.deepEqual(await nativeRaw("chat_crypto_decrypt_attachment", Buffer.from(sealed.bytes, "base64"), key, session), { ok: { bytes: b64(bytes) } });
    const nativeSealed = (await nativeRaw("chat_crypto_encrypt_attachment", bytes, key, session)).ok;
    assert.deepEqual(await inPage(page, chunk, "decryptChatAttachment", nativeSealed, key, session), { ok: { bytes: b64(bytes) } });
  });

  test("a wrong key, damaged data, another session and bad keys are refused with the native texts", async () => {
    const key = (await native("chat_crypto_generate_key")).ok;
    const other = (await native("chat_crypto_generate_key")).ok;
    const session = "5f0e2b8e-2c4a-4e57-8d7f-0b1b8c6d9a21";
    const field = (await native("chat_crypto_encrypt_field", { value: "secret", keyB64: key })).ok;
    const [, , sealedPart, headerPart] = field.split(":");
    const sealedBytes = Buffer.from(sealedPart, "base64");
    sealedBytes[3] ^= 1;
    const damaged = `enc:v1:${b64(sealedBytes)}:${headerPart}`;
    const truncated = `enc:v1:${b64(sealedBytes.subarray(0, 10))}:${headerPart}`;
    const fieldCases = [
      ["wrong key", field, other],
      ["damaged", damaged, key],
      ["truncated", truncated, key],
      ["not a field", "enc:v2:abc:def", key],
      ["bad header base64", `enc:v1:${sealedPart}:@@@@`, key],
      ["key not base64", field, "not base64!"],
      ["key of 16 bytes", field, b64(new Uint8Array(16))],
    ];
    for (const [what, value, keyB64] of fieldCases) {
      const expected = await native("chat_crypto_decrypt_field", { value, keyB64 });
      assert.ok(expected.err, `${what}: the back end refuses`);
      assert.deepEqual(await inPage(page, chunk, "decryptChatField", value, keyB64), expected, what);
    }
    for (const keyB64 of ["not base64!", b64(new Uint8Array(16)), "QUJD"]) {
      const expected = await native("chat_crypto_encrypt_field", { value: "x", keyB64 });
      assert.deepEqual(await inPage(page, chunk, "encryptChatField", "x", keyB64), expected, `encrypt with ${keyB64}`);
      const payload = await native("chat_crypto_encrypt_payload", { value: "x", keyB64 });
      assert.deepEqual(await inPage(page, chunk, "encryptChatPayload", "x", keyB64), payload, `payload with ${keyB64}`);
    }
    const payload = (await native("chat_crypto_encrypt_payload", { value: "{}", keyB64: key })).ok;
    for (const [what, data, header, keyB64] of [
      ["wrong key", payload.encryptedData, payload.header, other],
      ["short header", payload.encryptedData, b64(new Uint8Array(12)), key],
      ["damaged data", b64(Buffer.from(payload.encryptedData, "base64").map((b, i) => (i === 0 ? b ^ 0xff : b))), payload.header, key],
    ]) {
      const expected = await native("chat_crypto_decrypt_payload", { encryptedDataB64: data, headerB64: header, keyB64 });
      assert.ok(expected.err, what);
      assert.deepEqual(await inPage(page, chunk, "decryptChatPayload", data, header, keyB64), expected, `payload: ${what}`);
    }
    const bytes = new Uint8Array([1, 2, 3, 4]);
    const sealed = Buffer.from((await nativeRaw("chat_crypto_encrypt_attachment", bytes, key, session)).ok.bytes, "base64");
    for (const [what, blob, keyB64, sid] of [
      ["another session", sealed, key, "5f0e2b8e-2c4a-4e57-8d7f-0b1b8c6d9a22"],
      ["wrong key", sealed, other, session],
      ["too short", sealed.subarray(0, 20), key, session],
      ["damaged", sealed.map((b, i) => (i === sealed.length - 1 ? b ^ 1 : b)), key, session],
    ]) {
      const expected = await nativeRaw("chat_crypto_decrypt_attachment", blob, keyB64, sid);
      assert.ok(expected.err, what);
      assert.deepEqual(await inPage(page, chunk, "decryptChatAttachment", { bytes: b64(blob) }, keyB64, sid), expected, `attachment: ${what}`);
    }
    const empty = await nativeRaw("chat_crypto_encrypt_attachment", bytes, "", session);
    assert.deepEqual(await inPage(page, chunk, "encryptChatAttachment", { bytes: b64(bytes) }, "", session), empty);
    assert.equal(requests.filter((p) => p === chunk).length, 1, "the module is fetched once");
  });
});

describe("the application's window", () => {
  test("never fetches the crypto module", async () => {
    const fixture = await startBackendRelay({ shellMode: true });
    const browser = await launchChromium();
    try {
      const chunk = await moduleChunk();
      const page = await browser.context.newPage();
      const requests = [];
      page.on("request", (r) => requests.push(new URL(r.url()).pathname));
      await page.goto(`${fixture.relay.url}/chat`);
      await page.locator("main[data-persistence=ready]").waitFor();
      await page.reload();
      await page.locator("main[data-persistence=ready]").waitFor();
      assert.ok(fixture.relay.calls.some((c) => c.cmd === "chat_crypto_generate_key"), "the window's key came from the back end");
      assert.ok(requests.some((p) => p.startsWith("/assets/")), "the request log holds the page's scripts");
      assert.deepEqual(requests.filter((p) => p === chunk || p.includes("sodium")), []);
    } finally {
      await browser.close();
      const exit = await fixture.close();
      assert.equal(exit.code, 0);
    }
  });
});
