// The chat page against the real back end and the fixture model: a turn prepared by the back
// end and saved under its token, retry and edit as new branches, the automatic title, the
// drawer's date group, search, rename and delete, and what a reload keeps.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { replyLimitMs } from "./browser.mjs";
import { branchStored, readyToSend, savedLogLines, useChatBackend, waitFor } from "./fixture.mjs";

const saved = (page) => page.locator("article[data-sender=assistant]:not([data-message-id=__streaming__])");

async function send(page, text) {
  const field = page.getByRole("textbox", { name: "Message" });
  await field.fill(text);
  await field.press("Enter");
}

// A reply streamed in and saved: the placeholder came and went.
async function replyFinished(page) {
  const streamed = page.locator('article[data-message-id="__streaming__"]');
  try {
    await streamed.waitFor();
  } catch (e) {
    await page.screenshot({ path: "/tmp/avno-chat-page-failure.png" });
    throw new Error(`no reply streamed; the page logged:\n${(await savedLogLines(page)).slice(-15).join("\n")}`, { cause: e });
  }
  try {
    await streamed.waitFor({ state: "detached", timeout: replyLimitMs });
  } catch (e) {
    await page.screenshot({ path: "/tmp/avno-chat-page-failure.png" });
    const calls = globalThis.relayCalls?.slice(-8).map((c) => `${c.cmd}: ${JSON.stringify(c.answer).slice(0, 200)}`) ?? [];
    throw new Error(`the reply did not finish; the page logged:\n${(await savedLogLines(page)).slice(-15).join("\n")}\ncalls:\n${calls.join("\n")}`, { cause: e });
  }
  await page.getByRole("button", { name: "Send message" }).waitFor();
}

describe("the chat page", () => {
  let fixture;
  let browser;
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  // A small context keeps the fixture model's replies short on a busy machine.
  test("prepared turns, retry and edit branches, titles, and the drawer", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();
    const calls = fixture.relay.calls;
    globalThis.relayCalls = calls;
    const called = (cmd) => calls.filter((c) => c.cmd === cmd);

    await send(page, "Hello");
    await replyFinished(page);
    assert.equal(await saved(page).count(), 1);
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    assert.ok(sessionUuid);
    // The back end prepared the turn and saved the reply under the preparation's token.
    const prepared = called("conversation_prepare");
    assert.equal(prepared.length, 1, (await savedLogLines(page)).join("\n"));
    assert.ok("ok" in prepared[0].answer, JSON.stringify(prepared[0].answer));
    const finished = called("chat_db_finish_reply");
    assert.equal(finished.length, 1);
    assert.ok("ok" in finished[0].answer, JSON.stringify(finished[0].answer));
    assert.equal(called("chat_db_insert_message").length, 1, "only the user's message is inserted");
    // The automatic title follows the first reply.
    await waitFor(() => called("chat_db_update_session_title").length >= 2, "the automatic title");

    // Retry adds a sibling reply; the switcher moves between the two.
    await saved(page).last().getByRole("button", { name: "Retry" }).click();
    await replyFinished(page);
    const replies = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok.filter((m) => m.sender === "assistant");
    assert.equal(replies.length, 2);
    assert.equal(replies[0].parentMessageUuid, replies[1].parentMessageUuid);
    const replyPosition = saved(page).last().getByTestId("branch-position");
    assert.equal(await replyPosition.innerText(), "2/2");
    await saved(page).last().getByRole("button", { name: "Previous branch" }).click();
    await page.waitForFunction(() => document.querySelector("article[data-sender=assistant] [data-testid=branch-position]")?.textContent === "1/2");

    // Editing the sent message makes a new branch at the root, with its own reply.
    await page.locator("article[data-sender=self]").getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").getByText("Hello").waitFor();
    await send(page, "Hello there");
    await replyFinished(page);
    await page.locator("article[data-sender=self]", { hasText: "Hello there" }).waitFor();
    assert.equal(await page.locator("article[data-sender=self]").getByTestId("branch-position").innerText(), "2/2");
    assert.equal(await page.getByTestId("editing-banner").count(), 0);

    // A reload shows the same chat and the same branch.
    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator("article[data-sender=self]", { hasText: "Hello there" }).waitFor();
    assert.equal(new URL(page.url()).searchParams.get("session"), sessionUuid);
    // The first branch still shows the reply chosen there before the reload.
    await page.locator("article[data-sender=self]").getByRole("button", { name: "Previous branch" }).click();
    await page.locator("article[data-sender=self]").getByTestId("branch-position").filter({ hasText: "1/2" }).waitFor();
    assert.equal(await saved(page).last().getByTestId("branch-position").innerText(), "1/2");
    await branchStored(page, sessionUuid, "__root__", page.locator("article[data-sender=self]"));
    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator("article[data-sender=self]").getByTestId("branch-position").filter({ hasText: "1/2" }).waitFor();
    assert.equal(await saved(page).last().getByTestId("branch-position").innerText(), "1/2");

    // A second chat: both are listed under today's group.
    await page.locator(readyToSend).waitFor();
    await page.getByRole("button", { name: "New Chat" }).click();
    assert.equal(await page.locator("article").count(), 0);
    assert.equal(new URL(page.url()).searchParams.get("session"), null);
    await send(page, "Second question");
    await replyFinished(page);
    const nav = page.getByRole("navigation", { name: "Chats" });
    const entries = nav.locator("li[data-session-id]");
    await waitFor(async () => (await entries.count()) === 2, "two chats listed");
    assert.deepEqual(await nav.locator(".MuiListSubheader-root").allInnerTexts(), ["TODAY"]);

    // Rename the first chat.
    const first = nav.locator(`li[data-session-id="${sessionUuid}"]`);
    await first.hover();
    await first.getByRole("button", { name: "Rename chat" }).click();
    const nameField = page.getByRole("textbox", { name: "Chat name" });
    await nameField.fill("Greetings");
    await nameField.press("Enter");
    await first.getByText("Greetings").waitFor();
    // Search narrows the list, by the title the user gave: the fixture model's own titles and
    // replies are random text.
    await nav.getByRole("button", { name: "Search" }).click();
    await nav.getByRole("textbox", { name: "Search chats" }).fill("GREET");
    await waitFor(async () => (await entries.count()) === 1, "the search narrows the list");
    await nav.getByRole("button", { name: "Close search" }).click();
    await waitFor(async () => (await entries.count()) === 2, "closing the search lists all");

    // Delete the open (second) chat: the page is left in a new chat; a reload keeps it deleted.
    const secondId = new URL(page.url()).searchParams.get("session");
    const second = nav.locator(`li[data-session-id="${secondId}"]`);
    await second.hover();
    await second.getByRole("button", { name: "Delete chat" }).click();
    await page.getByRole("dialog").getByText("? This cannot be undone.", { exact: false }).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await waitFor(async () => (await entries.count()) === 1, "the deleted chat leaves the list");
    assert.equal(new URL(page.url()).searchParams.get("session"), null);
    assert.equal(await page.locator("article").count(), 0);
    await page.reload();
    await page.locator("main[data-persistence=ready]").waitFor();
    await waitFor(async () => (await entries.count()) === 1, "still one chat after a reload");
    assert.equal(new URL(page.url()).searchParams.get("session"), sessionUuid);
    const listed = (await fixture.relay.backend.call("chat_db_list_sessions_with_preview", { args: {} })).ok;
    assert.deepEqual(listed.map((s) => s.title), ["Greetings"]);
    await page.close();
  });
});
