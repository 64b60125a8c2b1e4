// The open chat's address against the real back end: every chat, not only the newest, opens by
// its address, by a reload and by the back and forward buttons; an unknown one opens the newest
// and corrects the address once, in place. The page's console at start carries no warning of
// the localisation library. The open chat is read again when the window gains focus.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { addressSession, assertShowsChat as assertShows, backendCall as call, useChatBackend } from "./fixture.mjs";

describe("the address of the open chat", () => {
  let fixture;
  let browser;
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("opens every chat by its address, reload, back and forward; an unknown one opens the newest once", async () => {
    const page = await browser.context.newPage();
    const consoleLines = [];
    page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    // The length of the history when the document starts: a correction in place keeps it.
    await page.addInitScript(() => {
      window.__historyAtStart = history.length;
    });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    assert.deepEqual(consoleLines.filter((l) => /i18n/i.test(l)), [], "the localisation is ready before anything renders");

    // Three chats, oldest first; each holds one message of its own.
    const chats = [];
    for (const text of ["Oldest chat", "Middle chat", "Newest chat"]) {
      const id = (await call(fixture, "chat_db_create_session", { title: text })).sessionUuid;
      const message = await call(fixture, "chat_db_insert_message", { input: { sessionUuid: id, sender: "self", text, sources: [], attachments: [] } });
      chats.push({ id, title: text, messageIds: [message.messageUuid] });
    }
    const [oldest, middle, newest] = chats;

    for (const chat of chats) {
      await page.goto(`${fixture.relay.url}/chat?session=${chat.id}`);
      await assertShows(page, chat, `opened by the address of ${chat.title}`);
    }
    await page.goto(`${fixture.relay.url}/chat?session=${oldest.id}`);
    await assertShows(page, oldest, "the oldest chat by its address");
    await assertNoViolations(page, "an older chat opened by its address");
    await page.reload();
    await assertShows(page, oldest, "the oldest chat after a reload");
    // The first of repeated values counts.
    await page.goto(`${fixture.relay.url}/chat?session=${middle.id}&session=${newest.id}`);
    await page.locator(`li[data-session-id="${middle.id}"] [aria-current=page]`).waitFor();
    await page.locator("article[data-sender=self]", { hasText: middle.title }).waitFor();

    // Chosen in the drawer, each gets its own history entry; back and forward open them again.
    await page.goto(`${fixture.relay.url}/chat?session=${oldest.id}`);
    await assertShows(page, oldest, "the start of the walk");
    const nav = page.getByRole("navigation", { name: "Chats" });
    await nav.locator(`li[data-session-id="${middle.id}"]`).getByRole("button", { name: middle.title }).click();
    await assertShows(page, middle, "the middle chat chosen in the drawer");
    await nav.locator(`li[data-session-id="${newest.id}"]`).getByRole("button", { name: newest.title }).click();
    await assertShows(page, newest, "the newest chat chosen in the drawer");
    await page.goBack();
    await assertShows(page, middle, "back once");
    await page.goBack();
    await assertShows(page, oldest, "back twice");
    await page.goForward();
    await assertShows(page, middle, "forward");
    await page.reload();
    await assertShows(page, middle, "a reload after going forward");

    // An unknown chat: the newest opens and the address names it, corrected in place.
    const unknown = "00000000-0000-4000-8000-000000000000";
    await page.goto(`${fixture.relay.url}/chat?session=${unknown}`);
    await assertShows(page, newest, "an unknown chat's address");
    assert.equal(await page.evaluate(() => history.length - window.__historyAtStart), 0, "the address was replaced, not pushed");
    // Corrected once: a later refresh (the window gaining focus) leaves the address as it is.
    // The refresh has been applied once it shows a title changed meanwhile.
    await page.evaluate((id) => history.replaceState(null, "", `/chat?session=${id}`), unknown);
    await call(fixture, "chat_db_update_session_title", { sessionUuid: newest.id, title: "Renamed newest" });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await nav.locator(`li[data-session-id="${newest.id}"]`).getByText("Renamed newest").waitFor();
    await page.locator(`li[data-session-id="${newest.id}"] [aria-current=page]`).waitFor();
    assert.equal(addressSession(page), unknown);
    await page.close();
  });

  test("a message stored elsewhere appears in the open chat when the window gains focus, where the person scrolled to", async () => {
    const sessionUuid = (await call(fixture, "chat_db_create_session", { title: "Read again" })).sessionUuid;
    let parent;
    for (let i = 0; i < 12; i++) {
      const message = await call(fixture, "chat_db_insert_message", {
        input: { sessionUuid, sender: i % 2 ? "assistant" : "self", text: `Line ${i}. ${"A sentence that wraps. ".repeat(12)}`, parentMessageUuid: parent, sources: [], attachments: [] },
      });
      parent = message.messageUuid;
    }
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator("article", { hasText: "Line 11." }).waitFor();
    const list = page.getByTestId("message-list");
    // The person scrolled up; the same document stays (no reload) and never shows its chat as
    // loading again.
    assert.ok(await list.evaluate((el) => el.scrollHeight > el.clientHeight * 2), "the chat is longer than its view");
    await list.evaluate((el) => {
      el.scrollTop = 0;
      window.__sameDocument = true;
      window.__lookedPending = false;
      new MutationObserver(() => {
        if (document.querySelector("main[data-messages=pending], [data-testid=messages-loading]")) window.__lookedPending = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await call(fixture, "chat_db_insert_message", { input: { sessionUuid, sender: "self", text: "Written in another window", parentMessageUuid: parent, sources: [], attachments: [] } });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator("article[data-sender=self]", { hasText: "Written in another window" }).waitFor();
    assert.deepEqual(await page.evaluate(() => [window.__sameDocument, window.__lookedPending]), [true, false]);
    assert.equal(await list.evaluate((el) => el.scrollTop), 0, "the view stays where the person scrolled to");
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.close();
  });
});
