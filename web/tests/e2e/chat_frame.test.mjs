// The chat page's frame against the real back end: a chat list that cannot be read, the
// page that never scrolls as a whole, the logo in both colour schemes, and axe in those states.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations } from "./axe.mjs";
import { backendCall as call, pageSettled, readyToSend, savedLogLines, useChatBackend, waitFor } from "./fixture.mjs";

const run = promisify(execFile);

async function findFile(folder, name) {
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) return join(entry.parentPath ?? entry.path, entry.name);
  }
  throw new Error(`${name} not found under ${folder}`);
}

// The Chat unavailable dialog over a view that shows neither a chat nor an empty one, after the
// page logged `failure`.
async function assertChatUnavailable(page, failure) {
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Chat unavailable").waitFor();
  await dialog.getByText("We could not load your chat data. Please refresh the page.").waitFor();
  await page.getByTestId("chat-unavailable").waitFor();
  assert.equal(await page.getByText("Welcome").count(), 0);
  assert.equal(await page.locator("article").count(), 0);
  assert.ok((await savedLogLines(page)).some((l) => l.startsWith(`[error] ${failure}: `)));
  return dialog;
}

describe("a chat list that cannot be read", () => {
  let fixture;
  let browser;
  // With a model, so that the chat view (not the model gate) is what shows.
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("shows Chat unavailable in the view and the drawer, keeps the address, creates no chat and offers no empty history", async () => {
    const first = await browser.context.newPage();
    await first.goto(`${fixture.relay.url}/chat`);
    await first.locator("main[data-persistence=ready]").waitFor();
    const session = (await call(fixture, "chat_db_create_session", { title: "Kept" })).sessionUuid;
    await call(fixture, "chat_db_insert_message", { input: { sessionUuid: session, sender: "self", text: "hello", sources: [], attachments: [] } });
    await first.close();
    // A message sealed with no key this store has: the store opens, but listing the sessions
    // (which reads every message) fails.
    const database = await findFile(fixture.home, "avno_llmchat_v2.db");
    await run("sqlite3", [database, `UPDATE messages SET text = X'${"5a".repeat(60)}'`]);
    const listed = await fixture.relay.backend.call("chat_db_list_sessions_with_preview", { args: {} });
    assert.ok(!("ok" in listed), `the damaged store still lists: ${JSON.stringify(listed)}`);

    const callsBefore = fixture.relay.calls.length;
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat?session=${session}`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Chat unavailable").waitFor().catch(async (e) => {
      await page.screenshot({ path: "/tmp/avno-unavailable-failure.png" });
      const calls = fixture.relay.calls.slice(callsBefore).map((c) => `${c.cmd}: ${JSON.stringify(c.answer).slice(0, 160)}`);
      throw new Error(`no Chat unavailable; logged:\n${(await savedLogLines(page)).slice(-8).join("\n")}\ncalls:\n${calls.join("\n")}`, { cause: e });
    });
    await assertChatUnavailable(page, "Failed to refresh sessions");
    await page.locator("main[data-sessions=failed]").waitFor();
    await assertNoViolations(page, "the Chat unavailable dialog");

    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    // Behind it, the drawer says the list is unavailable rather than showing an empty history.
    const drawer = page.getByRole("navigation", { name: "Chats" });
    await drawer.getByRole("status").filter({ hasText: "Chat unavailable" }).waitFor();
    assert.equal(await drawer.locator("li[data-session-id]").count(), 0);
    // The focus refresh fails the same way; nothing is created and the address stays.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("dialog").getByText("Chat unavailable").waitFor();
    const made = fixture.relay.calls.slice(callsBefore).filter((c) => c.cmd === "chat_db_create_session" || c.cmd === "chat_db_insert_message");
    assert.deepEqual(made, []);
    assert.equal(new URL(page.url()).searchParams.get("session"), session);
    await page.close();
  });
});

describe("the page frame", () => {
  let fixture;
  let browser;
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("the page never scrolls as a whole, small or wide, with a long chat and the settings open", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const sessionUuid = (await call(fixture, "chat_db_create_session", { title: "Long chat" })).sessionUuid;
    let parent;
    for (let i = 0; i < 12; i++) {
      const message = await call(fixture, "chat_db_insert_message", {
        input: { sessionUuid, sender: i % 2 ? "assistant" : "self", text: `Line ${i}. ${"A fairly long sentence that wraps. ".repeat(12)}`, parentMessageUuid: parent, sources: [], attachments: [] },
      });
      parent = message.messageUuid;
    }
    for (const [width, height] of [[360, 640], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
      await page.locator("main[data-messages=loaded]").waitFor();
      await page.locator("article").first().waitFor();
      const measure = () =>
        page.evaluate(() => {
          window.scrollTo(0, 10000);
          const root = document.documentElement;
          return {
            scrollY: window.scrollY,
            overflow: root.scrollHeight - root.clientHeight,
            variable: root.style.getPropertyValue("--avno-viewport-height"),
            styles: [getComputedStyle(root).overflow, getComputedStyle(document.body).overflow, getComputedStyle(document.body).overscrollBehaviorY],
            listScrolls: (() => {
              const list = document.querySelector('[data-testid="message-list"]');
              return list.scrollHeight > list.clientHeight;
            })(),
          };
        });
      const shown = await measure();
      assert.deepEqual({ ...shown, listScrolls: undefined }, { scrollY: 0, overflow: 0, variable: `${height}px`, styles: ["hidden", "hidden", "none"], listScrolls: undefined }, `${width}x${height}`);
      assert.equal(shown.listScrolls, true, "the long chat scrolls inside its list");
      if (width < 600) await page.getByRole("button", { name: "Open menu" }).click();
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("dialog", { name: "Settings" }).waitFor();
      const withMenu = await measure();
      assert.equal(withMenu.scrollY, 0, `${width}x${height} with the settings`);
      const box = await page.getByRole("dialog", { name: "Settings" }).boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height, `the settings fit ${width}x${height}: ${JSON.stringify(box)}`);
      await page.screenshot({ path: `/tmp/avno-frame-${width}x${height}.png` });
      await assertNoViolations(page, `the settings at ${width}x${height}`);
      await page.getByRole("button", { name: "Close settings" }).click();
    }
    await page.close();
  });

  test("the logo is inverted and the user's bubble darkened on the light background only", async () => {
    const page = await browser.context.newPage();
    const sessionUuid = (await call(fixture, "chat_db_create_session", { title: "Bubble" })).sessionUuid;
    await call(fixture, "chat_db_insert_message", { input: { sessionUuid, sender: "self", text: "A question", sources: [], attachments: [] } });
    for (const [scheme, inverted, bubble] of [["light", "true", "rgba(0, 0, 0, 0.05)"], ["dark", null, "rgba(255, 255, 255, 0.1)"]]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${fixture.relay.url}/chat`);
      const logo = page.getByRole("img", { name: "avno" });
      await logo.waitFor();
      await page.waitForFunction((want) => document.querySelector('img[alt="avno"]')?.getAttribute("data-inverted") === want, inverted);
      await assertNoViolations(page, `the ${scheme} scheme`);
      await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
      const mine = page.locator("article[data-sender=self]").getByText("A question");
      await mine.waitFor();
      assert.equal(await mine.evaluate((el) => getComputedStyle(el).backgroundColor), bubble, `the bubble in the ${scheme} scheme`);
    }
    await page.close();
  });

  test("a chat whose messages cannot be read shows Chat unavailable, not an empty chat, and takes no message", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    const made = [];
    for (const title of ["Unreadable", "Readable"]) {
      const sessionUuid = (await call(fixture, "chat_db_create_session", { title })).sessionUuid;
      await call(fixture, "chat_db_insert_message", { input: { sessionUuid, sender: "self", text: `In ${title}`, sources: [], attachments: [] } });
      made.push(sessionUuid);
    }
    const [unreadable, readable] = made;
    await page.goto(`${fixture.relay.url}/chat?session=${readable}`);
    await page.getByText("In Readable").waitFor();
    // With the list shown, the other chat's message is sealed with no key this store has; its
    // listing now fails (as would the chat list's, which the page does not ask for again here).
    const database = await findFile(fixture.home, "avno_llmchat_v2.db");
    const sql = (statement) => run("sqlite3", [database, statement]);
    const kept = (await sql(`SELECT hex(text) FROM messages WHERE session_uuid = '${unreadable}'`)).stdout.trim();
    await sql(`UPDATE messages SET text = X'${"5a".repeat(60)}' WHERE session_uuid = '${unreadable}'`);
    try {
      const listed = await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid: unreadable } });
      assert.ok(!("ok" in listed), `the damaged chat still lists: ${JSON.stringify(listed)}`);

      const callsBefore = fixture.relay.calls.length;
      await page.locator(`li[data-session-id="${unreadable}"]`).getByRole("button", { name: "Unreadable" }).click();
      const dialog = await assertChatUnavailable(page, "Failed to refresh messages");
      await assertNoViolations(page, "an unreadable chat");
      await dialog.getByRole("button").first().click();
      await dialog.waitFor({ state: "detached" });

      // Sending would add a first message beside the unread ones: it is refused.
      const field = page.getByRole("textbox", { name: "Message" });
      await field.fill("Into the unreadable chat");
      assert.equal(await page.getByRole("button", { name: "Send message" }).isDisabled(), true);
      await field.press("Enter");
      await pageSettled(page, fixture.relay);
      const written = fixture.relay.calls.slice(callsBefore).filter((c) => c.cmd === "chat_db_create_session" || c.cmd === "chat_db_insert_message");
      assert.deepEqual(written, []);

      // The readable chat opens as before and can be written to.
      await page.locator(`li[data-session-id="${readable}"]`).getByRole("button", { name: "Readable" }).click();
      await page.getByText("In Readable").waitFor();
      await field.fill("Into the readable chat");
      assert.equal(await page.getByRole("button", { name: "Send message" }).isDisabled(), false);
    } finally {
      await sql(`UPDATE messages SET text = X'${kept}' WHERE session_uuid = '${unreadable}'`);
    }
    await page.close();
  });

  test("a search without a match says so and Escape closes it; a deleted chat leaves the focus on the composer", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    // The page opens the chat store; the chats are made behind its back, then the page opens one.
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const ids = [];
    for (const title of ["Kept chat", "Open chat", "Other chat"]) ids.push((await call(fixture, "chat_db_create_session", { title })).sessionUuid);
    const [kept, open, other] = ids;
    await page.goto(`${fixture.relay.url}/chat?session=${open}`);
    await page.locator(readyToSend).waitFor();
    const nav = page.getByRole("navigation", { name: "Chats" });
    const entry = (id) => nav.locator(`li[data-session-id="${id}"]`);
    await entry(kept).waitFor();

    await nav.getByRole("button", { name: "Search" }).click();
    const search = nav.getByRole("textbox", { name: "Search chats" });
    await search.fill("no chat is called this");
    await nav.getByRole("status").filter({ hasText: "No chats found" }).waitFor();
    assert.equal(await nav.locator("li[data-session-id]").count(), 0);
    await assertNoViolations(page, "a search without a match");
    await search.fill("kept");
    await nav.getByText("No chats found").waitFor({ state: "detached" });
    assert.equal(await nav.locator("li[data-session-id]").count(), 1);
    await search.press("Escape");
    await search.waitFor({ state: "detached" });
    await nav.getByRole("button", { name: "Search" }).waitFor();
    await entry(other).waitFor();

    const composer = page.getByRole("textbox", { name: "Message" });
    const composerFocused = () => composer.evaluate((el) => el === document.activeElement);
    for (const id of [other, open]) {
      await entry(id).hover();
      await entry(id).getByRole("button", { name: "Delete chat" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete chat?" });
      await dialog.waitFor();
      // The dialog opens on its Delete button, so Enter confirms.
      await page.waitForFunction(() => document.activeElement?.textContent === "Delete");
      if (id === other) await assertNoViolations(page, "the delete dialog");
      await page.keyboard.press("Enter");
      await entry(id).waitFor({ state: "detached" });
      await dialog.waitFor({ state: "detached" });
      await waitFor(composerFocused, "the composer to hold the focus after the deletion");
    }
    assert.equal(new URL(page.url()).searchParams.get("session"), null);
    await entry(kept).waitFor();
    await page.close();
  });
});
