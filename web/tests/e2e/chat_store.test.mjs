// The chat key and the encrypted store, from the page, against the real back end and a private
// keyring; and a start without a keyring.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { launchChromium } from "./browser.mjs";
import { pageSettled, savedLogLines, startBackendRelay, useChatBackend } from "./fixture.mjs";

async function openChatPage(context, url) {
  const page = await context.newPage();
  await page.goto(`${url}/chat`);
  await page.locator("main[data-persistence=ready]").waitFor();
  return page;
}

describe("the chat key", () => {
  let fixture;
  let browser;
  // The window's path: there the key and the encryption are the native commands' (outside the
  // window the in-page module makes the key, see chat_crypto.test.mjs).
  before(async () => {
    fixture = await startBackendRelay({ shellMode: true });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    const exit = await fixture?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });

  const secureKey = async () => (await fixture.relay.backend.call("secure_storage_get", { args: { key: "localChatKey.v2" } })).ok;

  test("a first start makes the key in the secure store and opens the store with it; a reload reuses it", async () => {
    const page = await openChatPage(browser.context, fixture.relay.url);
    const key = await secureKey();
    assert.equal(typeof key, "string");
    assert.ok(key.length >= 40, key);
    const opens = fixture.relay.calls.filter((c) => c.cmd === "chat_db_open");
    assert.equal(opens.length, 1);
    assert.equal(opens[0].answer.ok, true);
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.chat.localMigration.v3")), "1");
    assert.ok((await savedLogLines(page)).includes("[info] Generating new local chat key"));

    await page.reload();
    await page.locator("main[data-persistence=ready]").waitFor();
    assert.equal(await secureKey(), key);
    assert.equal(fixture.relay.calls.filter((c) => c.cmd === "chat_crypto_generate_key").length, 1);
    assert.ok((await savedLogLines(page)).includes("[info] Using cached local chat key"));
    await page.close();
  });

  test("existing chat data without a key shows the encryption error and makes no key", async () => {
    await fixture.relay.backend.call("secure_storage_delete", { args: { key: "localChatKey.v2" } });
    const fresh = await launchChromium();
    try {
      const page = await fresh.context.newPage();
      await page.goto(`${fixture.relay.url}/chat`);
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Encryption error").waitFor();
      await dialog.getByText("We could not initialize encryption. Please refresh the page.").waitFor();
      assert.equal(await secureKey(), null);
      assert.equal(fixture.relay.calls.filter((c) => c.cmd === "chat_crypto_generate_key").length, 1);
      assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to initialize local chat key")));
    } finally {
      await fresh.close();
    }
  });
});

describe("a start without a keyring", () => {
  let fixture;
  let browser;
  // With a model, so that the chat view (not the model gate) is what shows.
  useChatBackend({ keyring: false }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("says the chat is unavailable rather than loading for good, and a message sent is answered with Chat unavailable", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.goto(`${fixture.relay.url}/chat`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Encryption error").waitFor();
    const read = fixture.relay.calls.find((c) => c.cmd === "secure_storage_get");
    assert.ok(read && "err" in read.answer, `the secure store cannot be reached: ${JSON.stringify(read?.answer)}`);
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });

    // The view and the drawer say the chat is unavailable; nothing says it is loading.
    await page.locator("main[data-sessions=unavailable]").waitFor();
    await page.getByRole("status").and(page.getByTestId("chat-store-unavailable")).filter({ hasText: "Your chats could not be opened. Please refresh the page." }).waitFor();
    await page.getByRole("navigation", { name: "Chats" }).getByRole("status").filter({ hasText: "Chat unavailable" }).waitFor();
    assert.equal(await page.getByText("Loading...").count(), 0);
    assert.equal(await page.getByText("Welcome", { exact: true }).count(), 0);
    await page.locator("main[data-gate=ready]").waitFor();
    await assertNoViolations(page, "a start that could not open the chat store");

    // Send is there, and explains why nothing can be sent.
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("Hello");
    await page.getByRole("button", { name: "Send message" }).click();
    await dialog.getByText("Chat unavailable").waitFor();
    await dialog.getByText("Encryption is still initializing. Please try again in a moment.").waitFor();
    await assertNoViolations(page, "the Chat unavailable dialog of a send");
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    await pageSettled(page, fixture.relay);
    assert.equal(await field.inputValue(), "Hello", "the typed text stays");
    const written = fixture.relay.calls.filter((c) => c.cmd.startsWith("chat_db_") && c.cmd !== "chat_db_has_existing_store");
    assert.deepEqual(written.map((c) => c.cmd), []);
    await page.close();
  });
});
